#include "ops/open.hpp"

#include "kzq/path_name.hpp"

namespace ops {

std::optional<uint64_t> free_space_at(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  for (;;) {
    auto meta = kzq::platform::metadata(at);
    if (meta && meta->is_dir()) {
      auto free = kzq::platform::free_space(at);
      if (!free) return std::nullopt;
      return *free;
    }
    auto parent = kzq::path_parent(at);
    if (!parent) return std::nullopt;
    if (parent->empty()) {
      // A relative path runs out of parents at the working folder, which is where it starts.
      if (at == ".") return std::nullopt;
      at = ".";
    } else {
      at = std::move(*parent);
    }
  }
}

}  // namespace ops
