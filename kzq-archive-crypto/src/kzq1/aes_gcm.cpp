/*
 * Wraps OpenSSL's AES-256-GCM around one key with two contexts made on first use, one for sealing
 * and one for opening. Each context is kept across calls, so the key schedule is built once and
 * only the nonce changes per message. seal encrypts in place and writes the tag into its own span.
 * open decrypts into a buffer of the same length, checks the tag and wipes that buffer on any
 * failure, and moving hands the contexts over, leaving the source with none to free.
 */
#include <openssl/evp.h>

#include "kzq/kzq1.hpp"

namespace kzq {

namespace {

const EVP_CIPHER* aes_256_gcm() {
  // Fetched once for the program; fetching per chunk costs more than sealing a small one.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  // If the fetch fails, the null result is kept, and every later init reports failure.
  return cipher;
}

}  // namespace

AesGcm::AesGcm(std::span<const uint8_t, 32> key) : key_(key) {}

AesGcm::AesGcm(AesGcm&& other) noexcept : key_(std::move(other.key_)), enc_(other.enc_), dec_(other.dec_) {
  other.enc_ = nullptr;
  other.dec_ = nullptr;
}

AesGcm& AesGcm::operator=(AesGcm&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    key_ = std::move(other.key_);
    enc_ = other.enc_;
    dec_ = other.dec_;
    other.enc_ = nullptr;
    other.dec_ = nullptr;
  }
  return *this;
}

AesGcm::~AesGcm() {
  // Freeing a context cleanses its key schedule.
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
}

bool AesGcm::init(bool encrypt) {
  // A reference, so a new context is stored straight into enc_ or dec_; a context that already
  // exists is reused as it is.
  EVP_CIPHER_CTX*& ctx = encrypt ? enc_ : dec_;
  if (ctx != nullptr) return true;
  if (aes_256_gcm() == nullptr || key_.size() != 32) return false;
  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // No IV is given here: seal and open supply a nonce each time by re-initialising with a null
  // cipher and key, which keeps the key schedule.
  if (EVP_CipherInit_ex2(ctx, aes_256_gcm(), key_.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    ctx = nullptr;
    return false;
  }
  return true;
}

bool AesGcm::seal(std::span<const uint8_t, kGcmNonceSize> nonce, ConstBytes aad, Bytes data,
                  std::span<uint8_t, kGcmTagSize> tag) {
  if (!init(true)) return false;
  int len = 0;
  if (EVP_CipherInit_ex2(enc_, nullptr, nullptr, nonce.data(), 1, nullptr) != 1) return false;
  // A null output buffer makes this update take associated data only.
  if (EVP_EncryptUpdate(enc_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) return false;
  if (!data.empty() && EVP_EncryptUpdate(enc_, data.data(), &len, data.data(), static_cast<int>(data.size())) != 1) {
    return false;
  }
  // GCM emits no bytes at finalisation, so nothing is written at the end pointer; the call
  // completes the tag.
  if (EVP_EncryptFinal_ex(enc_, data.data() + data.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag.data()) == 1;
}

bool AesGcm::open(std::span<const uint8_t, kGcmNonceSize> nonce, ConstBytes aad, ConstBytes ciphertext,
                  std::span<const uint8_t, kGcmTagSize> tag, Bytes plain) {
  // GCM output is exactly as long as its input, so a length mismatch is refused before any work.
  if (!init(false) || plain.size() != ciphertext.size()) return false;
  int len = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which is the step that compares it; the chain
  // stops at the first failing call.
  bool ok = EVP_CipherInit_ex2(dec_, nullptr, nullptr, nonce.data(), 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, const_cast<uint8_t*>(tag.data())) == 1 &&
            EVP_DecryptUpdate(dec_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (ciphertext.empty() || EVP_DecryptUpdate(dec_, plain.data(), &len, ciphertext.data(),
                                                     static_cast<int>(ciphertext.size())) == 1) &&
            EVP_DecryptFinal_ex(dec_, plain.data() + plain.size(), &len) == 1;
  // A failed check can leave partly decrypted bytes in plain, which must not reach the caller.
  if (!ok) secure_zero(plain.data(), plain.size());
  return ok;
}

}  // namespace kzq
