#pragma once
// The default name of a new archive, and a free variant of a name that is taken.
#include <filesystem>
#include <functional>
#include <vector>

#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops {

namespace fs = std::filesystem;

// The archive path for these inputs: beside the first input, named after the one input (a folder's
// name, a file's name without its last extension) or, for several inputs, after the folder of the
// first; ".zip" or ".kzqz".
kzq::Result<fs::path, CommandError> archive_path_for(const std::vector<fs::path>& inputs, bool zip);

// The path itself when nothing is there (not even a dangling link), else the first free
// "stem (n).ext" beside it, n = 2, 3, ...
fs::path unique_path(const fs::path& path);
// The same, also passing over every name for which `taken` is true (names other work will write).
fs::path unique_path(const fs::path& path, const std::function<bool(const fs::path&)>& taken);
// The same names, with `taken` alone saying which are taken (a look inside a folder held open, where
// the path itself may lead elsewhere by now).
fs::path unique_path_where(const fs::path& path, const std::function<bool(const fs::path&)>& taken);

}  // namespace ops
