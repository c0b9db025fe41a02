/*
 * Forwards byte and path conversion to display text to kzq helpers.
 */
#include "ops/text.hpp"

#include "kzq/utf8.hpp"

namespace ops {

std::string lossy_utf8(std::string_view bytes) { return kzq::utf8_lossy(bytes); }

std::string path_text(const std::filesystem::path& path) { return kzq::display_path(path); }

}  // namespace ops
