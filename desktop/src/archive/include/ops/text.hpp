#pragma once
// Bytes shown to people as text.
#include <filesystem>
#include <string>
#include <string_view>

namespace ops {

// The bytes as UTF-8, each maximal invalid sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as it appears in sentences: its bytes as written, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace ops
