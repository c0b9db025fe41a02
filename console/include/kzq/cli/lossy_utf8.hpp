#pragma once
// Arguments and paths are byte strings on Linux; whatever is shown to people or matched as a word is
// their UTF-8 reading, with every ill-formed sequence replaced by U+FFFD.
#include <string>
#include <string_view>

namespace kzq::cli {

// `bytes` as UTF-8, each maximal ill-formed subpart (Unicode's recommended practice: overlong forms,
// surrogates, values above U+10FFFF, stray or missing continuation bytes) replaced by one U+FFFD.
// Well-formed input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kzq::cli
