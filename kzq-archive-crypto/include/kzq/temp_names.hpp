#pragma once
// Fresh random names: files and folders made under one, never over anything that is already there.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"

namespace kzq {

// The characters of the random part of a temporary name.
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdef";
// The length of the random part of a temporary name.
constexpr size_t kTempRandomLength = 6;

// `count` characters from the system random source, each of `alphabet` (1 to 256 characters) equally
// likely.
IoResult<std::string> random_text(size_t count, std::string_view alphabet);

// Creates folder/(prefix + kTempRandomLength random letters and digits + suffix) as a new file (mode
// 0600: an archive is nobody else's business until its owner shares it), drawing another name while
// one is taken.
IoResult<std::pair<std::filesystem::path, platform::File>> create_temp_file(const std::filesystem::path& folder,
                                                                            std::string_view prefix,
                                                                            std::string_view suffix);
// The same for a new folder (mode 0700).
IoResult<std::filesystem::path> create_temp_dir(const std::filesystem::path& folder, std::string_view prefix,
                                                std::string_view suffix);
// The same inside an open folder; gives the new folder's name.
IoResult<std::filesystem::path> create_temp_dir_at(const platform::File& folder, std::string_view prefix,
                                                   std::string_view suffix);
// A new file as create_temp_file makes it, inside an open folder; gives its name.
IoResult<std::pair<std::filesystem::path, platform::File>> create_temp_file_at(const platform::File& folder,
                                                                               std::string_view prefix,
                                                                               std::string_view suffix);

}  // namespace kzq
