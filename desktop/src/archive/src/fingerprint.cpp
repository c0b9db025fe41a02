/*
 * Computes SHA-256 fingerprints of files with OpenSSL and checks them against typed text.
 * sha256_stream reads any Reader to its end in kBlockSize blocks through Sha256, a wrapper on an
 * EVP context. The sha256_file overloads and sha256_open_file put a CancellableReader in front,
 * and also a PositionalReader for an already open file. Typed text is normalized by dropping white
 * space and colons and lowering ASCII capitals, and is accepted only as exactly 64 hex digits.
 * check_fingerprint compares the lower-case hex digest with the expected text.
 */
#include "ops/fingerprint.hpp"

#include <openssl/evp.h>

#include <memory>
#include <utility>
#include <vector>

#include "kzq/control.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/archive_file.hpp"
#include "ops/sentences.hpp"
#include "sha256_stream.hpp"

namespace ops {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads stop once the flag is set; a hash over it then fails and the stop is reported as such.
class CancellableReader final : public kzq::Reader {
 public:
  CancellableReader(kzq::Reader& inner, const kzq::Control& control) : inner_(inner), control_(control) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    // The flag is checked before each read, so at most one read is made after it is set.
    if (control_.cancelled()) return kzq::IoError::fixed(kzq::IoKind::Other, "cancelled");
    return inner_.read(buf);
  }

 private:
  kzq::Reader& inner_;
  const kzq::Control& control_;
};

// Reads an open file from its start by position, leaving the file's own position alone.
class PositionalReader final : public kzq::Reader {
 public:
  explicit PositionalReader(kzq::platform::File& file) : file_(file) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    // Starts at offset 0 whatever the file's own position, so the whole file is hashed.
    KZQ_TRY_ASSIGN(size_t got, file_.read_at(offset_, buf));
    offset_ += got;
    return got;
  }

 private:
  kzq::platform::File& file_;
  uint64_t offset_ = 0;
};

}  // namespace

namespace detail {

kzq::IoResult<std::string> sha256_stream(kzq::Reader& reader) {
  Sha256 hash;
  // ok() is false when the EVP context could not be made or initialized.
  if (!hash.ok()) return kzq::IoError::fixed(kzq::IoKind::OutOfMemory, "sha-256 could not be started");
  std::vector<uint8_t> buf(kzq::kBlockSize);
  for (;;) {
    auto n = reader.read(kzq::Bytes(buf));
    if (!n) {
      // A signal landing in the middle of a read is no reason to give up on the file.
      if (n.error().kind() == kzq::IoKind::Interrupted) continue;
      return std::move(n).error();
    }
    // A zero-byte read is the end of input.
    if (*n == 0) break;
    hash.update(kzq::ConstBytes(buf.data(), *n));
  }
  auto digest = hash.finish();
  if (!digest) return kzq::IoError::fixed(kzq::IoKind::Other, "sha-256 failed");
  return std::move(*digest);
}

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // On failure ok_ stays false, and update and finish then do nothing.
  ok_ = context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(kzq::ConstBytes data) {
  // One failed update leaves ok_ false for good, so finish returns nullopt instead of a wrong
  // digest.
  if (ok_ && !data.empty()) ok_ = EVP_DigestUpdate(context_->ctx.get(), data.data(), data.size()) == 1;
}

std::optional<std::string> Sha256::finish() {
  if (!ok_) return std::nullopt;
  // Cleared first so that a second finish, or an update after this one, does nothing to the
  // finished context.
  ok_ = false;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest, &size) != 1) return std::nullopt;
  // A SHA-256 digest is 32 bytes, giving 64 lower-case hex characters.
  return hex_lower(kzq::ConstBytes(digest, size));
}

}  // namespace detail

kzq::IoResult<std::string> sha256_file(const fs::path& path) {
  KZQ_TRY_ASSIGN(kzq::platform::File file, kzq::platform::File::open_read(path));
  return detail::sha256_stream(file);
}

kzq::IoResult<std::string> sha256_file(const fs::path& path, const kzq::Control& control) {
  KZQ_TRY_ASSIGN(kzq::platform::File file, kzq::platform::File::open_read(path));
  CancellableReader reader(file, control);
  return detail::sha256_stream(reader);
}

kzq::IoResult<std::string> sha256_open_file(kzq::platform::File& file, const kzq::Control& control) {
  PositionalReader positional(file);
  CancellableReader reader(positional, control);
  return detail::sha256_stream(reader);
}

std::string hex_lower(kzq::ConstBytes bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first: byte 0xA5 gives "a" then "5".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string normalize_fingerprint(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const kzq::Utf8Char step = kzq::utf8_decode(text, pos);
    const char32_t c = step.value;
    // Invalid UTF-8 is kept byte for byte through step.length, so it later fails the hex check
    // instead of vanishing.
    if (step.valid && (kzq::is_white_space(c) || c == ':')) {
      // dropped
    } else if (step.valid && c >= 'A' && c <= 'Z') {
      // Only ASCII capitals are lowered; every other valid character is kept as it is.
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

std::optional<std::string> is_fingerprint(std::string_view text) {
  std::string normal = normalize_fingerprint(text);
  // For example, "AB:CD" repeated 32 times with colons loses its colons, becomes 64 lower-case
  // digits, and passes.
  if (normal.size() != 64) return std::nullopt;
  for (char c : normal) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return normal;
}

TypedFingerprint read_typed_fingerprint(std::string_view text) {
  bool blank = true;
  // Stops at the first character that is not white space or not valid UTF-8; empty text counts as
  // blank.
  for (size_t pos = 0; pos < text.size() && blank;) {
    const kzq::Utf8Char step = kzq::utf8_decode(text, pos);
    blank = step.valid && kzq::is_white_space(step.value);
    pos += step.length;
  }
  // Blank text gives the default-constructed value, which is neither a fingerprint nor refused
  // text.
  if (blank) return {};
  if (auto normal = is_fingerprint(text)) return {TypedFingerprint::Reading::Fingerprint, std::move(*normal)};
  return {TypedFingerprint::Reading::Refused, {}};
}

kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected) {
  return check_fingerprint(archive, expected, kzq::Control{});
}

kzq::Result<void, CommandError> check_fingerprint(const fs::path& archive, std::string_view expected,
                                                  const kzq::Control& control) {
  auto file = open_archive_file(archive);
  if (!file) return std::move(file).error();
  auto checked = check_fingerprint(*file, archive, expected, control);
  if (!checked) return std::move(checked).error();
  return {};
}

kzq::Result<std::string, CommandError> check_fingerprint(kzq::platform::File& file, const fs::path& archive,
                                                         std::string_view expected, const kzq::Control& control) {
  auto digest = sha256_open_file(file, control);
  // Checked before the digest's error, so a read stopped by cancellation is reported as a cancel,
  // not an I/O failure.
  if (control.cancelled()) return describe_error(kzq::ArchiveError::cancelled());
  if (!digest) return describe_io_error_at(archive, std::move(digest).error());
  // An exact comparison: the expected text must already be in the lower-case 64-digit form that
  // is_fingerprint returns.
  if (*digest != expected) return wrong_file();
  return std::move(*digest);
}

}  // namespace ops
