#pragma once
// The SHA-256 fingerprint of an archive file: 64 lower-case hexadecimal digits.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/io_error.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops {

namespace fs = std::filesystem;

// The fingerprint of the whole file. It cannot be cancelled and reports no progress.
kzq::IoResult<std::string> sha256_file(const fs::path& path);
// The same, given up with an error once the control's cancel flag is set (checked per 64 KiB block).
kzq::IoResult<std::string> sha256_file(const fs::path& path, const kzq::Control& control);
// Two lower-case hexadecimal digits per byte.
std::string hex_lower(kzq::ConstBytes bytes);
// Drops white space and colons and lowers A-Z, so a digest pasted in groups, over lines, in upper
// case or with colons between the bytes reads as the plain fingerprint.
std::string normalize_fingerprint(std::string_view text);
// The normalised fingerprint when the text is one, else nothing.
std::optional<std::string> is_fingerprint(std::string_view text);
// Succeeds when the archive's fingerprint is `expected` (already normalised).
kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected);
// The same, stopping with the Cancelled failure once the control's cancel flag is set (checked per
// 64 KiB block), so a long check can be called off.
kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected,
                                                  const kzq::Control& control);

}  // namespace ops
