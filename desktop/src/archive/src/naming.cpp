#include "ops/naming.hpp"

#include <optional>
#include <string>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/sentences.hpp"

namespace ops {

namespace platform = kzq::platform;

kzq::Result<fs::path, CommandError> archive_path_for(const std::vector<fs::path>& inputs, bool zip) {
  if (inputs.empty()) return no_inputs();
  const fs::path& first = inputs.front();
  auto parent = kzq::path_parent(first);
  const fs::path base = parent && !parent->empty() ? *parent : fs::path(".");

  std::optional<std::string> name;
  if (inputs.size() == 1) {
    auto meta = platform::symlink_metadata(first);
    if (!meta) return describe_path_error(first, std::move(meta).error());
    // A link is named like a file even when it points at a folder: it is archived as what it is.
    name = meta->is_dir() ? kzq::path_file_name(first) : kzq::path_stem(first);
  } else {
    // Several inputs are named after the folder that holds the first, whatever the others are.
    auto resolved = platform::canonical(base);
    if (resolved) name = kzq::path_file_name(*resolved);
  }
  if (!name) return no_name_for_archive();
  return base / (*name + (zip ? ".zip" : ".kzqz"));
}

fs::path unique_path(const fs::path& path) {
  return unique_path(path, [](const fs::path&) { return false; });
}

fs::path unique_path(const fs::path& path, const std::function<bool(const fs::path&)>& taken) {
  // Anything whose metadata can be read is taken, a dangling link too: creating the archive there
  // would fail or write through the link.
  return unique_path_where(path,
                           [&](const fs::path& candidate) { return platform::exists(candidate) || taken(candidate); });
}

fs::path unique_path_where(const fs::path& path, const std::function<bool(const fs::path&)>& taken) {
  auto free = [&](const fs::path& candidate) { return !taken(candidate); };
  if (free(path)) return path;
  const std::string stem = kzq::utf8_lossy(kzq::path_stem(path).value_or(""));
  const auto ext = kzq::path_extension(path);
  std::string suffix;
  if (ext) suffix.append(".").append(kzq::utf8_lossy(*ext));
  for (uint64_t n = 2;; ++n) {
    fs::path candidate = kzq::path_beside(path, stem + " (" + std::to_string(n) + ")" + suffix);
    if (free(candidate)) return candidate;
  }
}

}  // namespace ops
