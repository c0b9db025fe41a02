#pragma once
// The SHA-256 fingerprint of an archive file: 64 lower-case hexadecimal digits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops {

namespace fs = std::filesystem;

// The fingerprint of the whole file. It cannot be cancelled and reports no progress.
kzq::IoResult<std::string> sha256_file(const fs::path& path);
// The same, given up with an error once the control's cancel flag is set (checked per 64 KiB block).
kzq::IoResult<std::string> sha256_file(const fs::path& path, const kzq::Control& control);
// The fingerprint of an open file from its first byte to its end, read by position so that the file's
// own position stays where it is; given up with an error once the control's cancel flag is set.
kzq::IoResult<std::string> sha256_open_file(kzq::platform::File& file, const kzq::Control& control);
// Two lower-case hexadecimal digits per byte.
std::string hex_lower(kzq::ConstBytes bytes);
// Drops white space and colons and lowers A-Z, so a digest pasted in groups, over lines, in upper
// case or with colons between the bytes reads as the plain fingerprint.
std::string normalize_fingerprint(std::string_view text);
// The normalised fingerprint when the text is one, else nothing.
std::optional<std::string> is_fingerprint(std::string_view text);
// What a fingerprint typed by a person asks for. The page reads it by the same rule before it sends it.
struct TypedFingerprint {
  enum class Reading : uint8_t {
    None,         // blank: nothing but white space, so no fingerprint is expected
    Fingerprint,  // `normal` holds the fingerprint
    Refused,      // something else: the request is refused
  };
  Reading reading = Reading::None;
  std::string normal;
};
TypedFingerprint read_typed_fingerprint(std::string_view text);
// Succeeds when the archive's fingerprint is `expected` (already normalised).
kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected);
// The same, stopping with the Cancelled failure once the control's cancel flag is set (checked per
// 64 KiB block), so a long check can be called off.
kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected,
                                                  const kzq::Control& control);
// The same over the open archive file (named `archive` in a failure), which is then extracted from the
// very bytes that were checked; the result is the digest read, equal to `expected`.
kzq::Result<std::string, CommandError> check_fingerprint(kzq::platform::File& file, const fs::path& archive,
                                                         std::string_view expected, const kzq::Control& control);

}  // namespace ops
