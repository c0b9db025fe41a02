#include "zip/aes/hmac_sha1.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <nettle/pbkdf2.h>
// Nettle names its functions through macros; ours of the same name must keep its own.
#undef pbkdf2_hmac_sha1

#include "kzq/secret.hpp"

namespace kzq::zipaes {

namespace {

// More than the derivation's frames take (an HMAC context of three SHA-1 states, two digests and the
// SHA-1 compression's schedule).
constexpr size_t kBurnBytes = 4096;

// Fetched once: a fetch looks the algorithm up in the provider tables, which costs more than a small
// entry's data.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  return mac;
}

// Zeroes the stack below the caller's frame, where a callee that keeps secrets in its locals (and
// offers no way to clear them) has just returned from. Never inlined, so its array lies below the caller.
[[gnu::noinline]] void burn_stack() {
  uint8_t scratch[kBurnBytes];
  secure_zero(scratch, sizeof scratch);
}

}  // namespace

IoError crypto_failure() { return IoError::fixed(IoKind::Other, "the cryptographic library failed"); }

IoResult<HmacSha1> HmacSha1::create(ConstBytes key) {
  EVP_MAC* mac = hmac_algorithm();
  if (mac == nullptr) return crypto_failure();
  HmacSha1 h(EVP_MAC_CTX_new(mac));
  if (h.ctx_ == nullptr) return crypto_failure();
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* k = key.empty() ? kEmpty : key.data();
  if (EVP_MAC_init(h.ctx_, k, key.size(), params) != 1) return crypto_failure();
  return h;
}

HmacSha1& HmacSha1::operator=(HmacSha1&& other) noexcept {
  if (this != &other) {
    wipe();
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

IoResult<void> HmacSha1::update(ConstBytes data) {
  if (ctx_ == nullptr) return crypto_failure();
  if (data.empty()) return {};
  if (EVP_MAC_update(ctx_, data.data(), data.size()) != 1) return crypto_failure();
  return {};
}

IoResult<void> HmacSha1::finish(Sha1Digest& out) {
  if (ctx_ == nullptr) return crypto_failure();
  size_t len = 0;
  int ok = EVP_MAC_final(ctx_, out.data(), &len, out.size());
  wipe();
  if (ok != 1 || len != out.size()) return crypto_failure();
  return {};
}

void HmacSha1::wipe() {
  // The HMAC provider clears its key and the SHA-1 provider clears each digest state when freed.
  EVP_MAC_CTX_free(ctx_);
  ctx_ = nullptr;
}

IoResult<void> pbkdf2_hmac_sha1(ConstBytes password, ConstBytes salt, uint32_t iterations, Bytes out) {
  if (iterations == 0) return IoError::fixed(IoKind::InvalidInput, "a key derivation needs at least one iteration");
  if (out.empty()) return {};
  // Nettle keys the HMAC once and reuses its inner and outer SHA-1 states for every iteration, with the
  // processor's SHA instructions where there are any; OpenSSL's PBKDF2 copies a fresh HMAC context per
  // iteration, which makes small zip entries several times slower.
  static const uint8_t kEmpty[1] = {0};
  ::nettle_pbkdf2_hmac_sha1(password.size(), password.empty() ? kEmpty : password.data(), iterations, salt.size(),
                            salt.empty() ? kEmpty : salt.data(), out.size(), out.data());
  // Its keyed HMAC states and intermediate blocks lived in its stack frames, just below this one.
  burn_stack();
  return {};
}

}  // namespace kzq::zipaes
