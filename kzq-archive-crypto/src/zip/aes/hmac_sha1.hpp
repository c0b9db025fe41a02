#pragma once
// HMAC-SHA1 over OpenSSL and PBKDF2-HMAC-SHA1 over nettle, for the WinZip AES entry cipher.
#include <array>
#include <cstdint>

#include "kzq/io.hpp"
#include "kzq/io_error.hpp"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace kzq::zipaes {

constexpr size_t kSha1Length = 20;
using Sha1Digest = std::array<uint8_t, kSha1Length>;

// An OpenSSL call that cannot fail short of a broken library or no memory.
IoError crypto_failure();

// One keyed HMAC-SHA1 computation. Freeing it clears OpenSSL's inner and outer SHA-1 states and key.
class HmacSha1 {
 public:
  static IoResult<HmacSha1> create(ConstBytes key);
  HmacSha1(HmacSha1&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
  HmacSha1& operator=(HmacSha1&& other) noexcept;
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;
  ~HmacSha1() { wipe(); }

  IoResult<void> update(ConstBytes data);
  // The HMAC value; the state is wiped afterwards whatever happens.
  IoResult<void> finish(Sha1Digest& out);
  void wipe();

 private:
  explicit HmacSha1(EVP_MAC_CTX* ctx) : ctx_(ctx) {}
  EVP_MAC_CTX* ctx_ = nullptr;
};

// PBKDF2 (RFC 8018) with HMAC-SHA1. At least one iteration (InvalidInput otherwise); the keyed states
// and intermediate blocks it used are zeroed before it returns.
IoResult<void> pbkdf2_hmac_sha1(ConstBytes password, ConstBytes salt, uint32_t iterations, Bytes out);

}  // namespace kzq::zipaes
