#pragma once
// Files and folders made under a fresh random name, never over anything that is already there.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"

namespace ops::detail {

namespace fs = std::filesystem;

// The random part of a temporary name: letters and digits.
constexpr size_t kRandomLength = 6;

// `count` random ASCII letters and digits.
kzq::IoResult<std::string> random_letters(size_t count);

// Creates folder/(prefix + kRandomLength random letters and digits + suffix) as a new file (mode 0600:
// an archive is nobody else's business until its owner shares it), drawing another name while one is
// taken.
kzq::IoResult<std::pair<fs::path, kzq::platform::File>> create_temp_file(const fs::path& folder,
                                                                         std::string_view prefix,
                                                                         std::string_view suffix);
// The same for a new folder.
kzq::IoResult<fs::path> create_temp_dir(const fs::path& folder, std::string_view prefix, std::string_view suffix);

}  // namespace ops::detail
