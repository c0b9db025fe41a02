/*
 * Exposes the library's lossy UTF-8 reading inside the console namespace.
 */
#include "kzq/cli/lossy_utf8.hpp"

#include "kzq/utf8.hpp"

namespace kzq::cli {

std::string lossy_utf8(std::string_view bytes) { return kzq::utf8_lossy(bytes); }

}  // namespace kzq::cli
