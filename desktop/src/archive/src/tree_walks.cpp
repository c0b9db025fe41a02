// The walks around a job: they never fail, because they only size a job for its progress reports;
// whatever they cannot read counts as nothing and the operation itself reports the real problem.
#include <algorithm>
#include <utility>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/protect.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

// Sums what `per_file` gives for each regular file at or under the path. An explicit stack, so a deep
// tree needs no call depth.
template <class PerFile>
uint64_t sum_tree(const fs::path& root, PerFile per_file) {
  uint64_t sum = 0;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path path = std::move(stack.back());
    stack.pop_back();
    auto meta = platform::symlink_metadata(path);
    if (!meta) continue;
    if (meta->is_file()) {
      sum += per_file(*meta);
    } else if (meta->is_dir()) {
      auto names = platform::list_dir(path);
      if (!names) continue;
      for (const std::string& name : *names) stack.push_back(path / name);
    }
  }
  return sum;
}

}  // namespace

ProgressModel collect_inputs(const std::vector<fs::path>& inputs) {
  ProgressModel model;
  uint64_t end = 0;
  struct Item {
    fs::path path;
    std::string name;
  };
  for (const fs::path& input : inputs) {
    std::vector<Item> stack{{input, kzq::utf8_lossy(kzq::path_file_name(input).value_or(""))}};
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      auto meta = platform::symlink_metadata(item.path);
      if (!meta) continue;
      if (meta->is_file()) {
        end += meta->size;
        model.names.push_back(std::move(item.name));
        model.ends.push_back(end);
        continue;
      }
      if (!meta->is_dir()) continue;  // links are not followed; devices and pipes hold no files
      auto children = platform::list_dir(item.path);
      if (!children) continue;
      std::vector<Item> sorted;
      sorted.reserve(children->size());
      for (const std::string& child : *children) {
        sorted.push_back({item.path / child, item.name + "/" + kzq::utf8_lossy(child)});
      }
      // std::string compares bytes as unsigned values, so this is UTF-8 byte order.
      std::sort(sorted.begin(), sorted.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
      // Largest first onto the stack, so the smallest is walked next.
      for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
  return model;
}

uint64_t count_files(const fs::path& path) {
  return sum_tree(path, [](const platform::Metadata&) -> uint64_t { return 1; });
}

uint64_t tree_size(const fs::path& path) {
  return sum_tree(path, [](const platform::Metadata& meta) { return meta.size; });
}

}  // namespace ops
