/*
 * Encrypts and authenticates one zip AES entry. PBKDF2-HMAC-SHA1 over the passphrase and salt
 * yields an AES key, an authentication key and a two-byte verifier, and AesKeyMaterial::cipher
 * builds an AesEntryCipher that holds an ECB context and an HMAC-SHA1 state. aes_ctr_apply turns
 * ECB into counter mode with a little-endian counter starting at 1, and it keeps unused keystream
 * between calls, so a stream may be fed in pieces of any size. Encryption feeds the MAC after the
 * XOR and decryption before it; aes_entry_finish or aes_entry_verify then consumes the cipher and
 * wipes its state.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "kzq/control.hpp"
#include "kzq/secret.hpp"
#include "kzq/zip_aes.hpp"
#include "zip/aes/hmac_sha1.hpp"

namespace kzq {

namespace {

constexpr size_t kBlock = 16;
// Keystream made per round: counters are written in bulk and encrypted with one ECB call, because
// OpenSSL's own CTR mode counts big-endian and WinZip's counter is little-endian.
constexpr size_t kBulkBlocks = 512;

// Fetched once per variant: a fetch walks the provider tables.
const EVP_CIPHER* ecb_cipher(AesStrength strength) {
  // Function-local statics are initialized once, even when first calls come at the same time; a
  // failed fetch leaves nullptr, which aes_entry_cipher_from_keys turns into a crypto failure.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  switch (strength) {
    case AesStrength::Aes128: return aes128;
    case AesStrength::Aes192: return aes192;
    case AesStrength::Aes256: return aes256;
  }
  return nullptr;
}

// data ^= keystream, a word at a time (memcpy keeps it free of alignment and aliasing assumptions).
void xor_into(uint8_t* data, const uint8_t* keystream, size_t len) {
  size_t j = 0;
  // Eight-byte steps come first, then the remaining 0 to 7 bytes one at a time; for 21 bytes that
  // is two words and five single bytes.
  for (; j + 8 <= len; j += 8) {
    uint64_t a, b;
    std::memcpy(&a, data + j, 8);
    std::memcpy(&b, keystream + j, 8);
    a ^= b;
    std::memcpy(data + j, &a, 8);
  }
  for (; j < len; ++j) data[j] ^= keystream[j];
}

}  // namespace

struct AesEntryCipher::State {
  AesStrength strength = AesStrength::Aes256;
  // The expanded key schedule lives in OpenSSL's context; the AES provider clears it when freed.
  EVP_CIPHER_CTX* aes = nullptr;
  zipaes::HmacSha1 mac;
  // The 128-bit value of the next counter block, in two halves.
  uint64_t counter_lo = 1;
  uint64_t counter_hi = 0;
  // The current keystream block and the next unused byte in it (16: none left).
  uint8_t block[kBlock] = {};
  size_t pos = kBlock;
  // 512 blocks of 16 bytes give 8192 bytes of keystream per ECB call, which fits the int length
  // passed to OpenSSL.
  alignas(16) uint8_t bulk[kBulkBlocks * kBlock] = {};

  explicit State(zipaes::HmacSha1 m) : mac(std::move(m)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Frees the context and zeroes the MAC state, counter, keystream block and bulk buffer.
  ~State() {
    EVP_CIPHER_CTX_free(aes);
    aes = nullptr;
    mac.wipe();
    secure_zero(&counter_lo, sizeof counter_lo);
    secure_zero(&counter_hi, sizeof counter_hi);
    secure_zero(block, sizeof block);
    secure_zero(bulk, sizeof bulk);
    pos = 0;
  }

  // Writes `count` successive counter blocks, little-endian, and advances the counter past them.
  void put_counters(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* p = out + i * kBlock;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &counter_lo, 8);
        std::memcpy(p + 8, &counter_hi, 8);
      } else {
        for (int b = 0; b < 8; ++b) p[b] = static_cast<uint8_t>(counter_lo >> (8 * b));
        for (int b = 0; b < 8; ++b) p[8 + b] = static_cast<uint8_t>(counter_hi >> (8 * b));
      }
      // Carries into the high half when the low half wraps from 2^64 - 1 to 0.
      if (++counter_lo == 0) ++counter_hi;
    }
  }

  // Encrypts whole blocks in place with the AES key (ECB: each block on its own).
  bool encrypt_blocks(uint8_t* data, size_t len) {
    int out = 0;
    // Padding is turned off at setup, so for whole blocks the ECB output length equals the input
    // length; any other count is treated as a failure.
    return EVP_EncryptUpdate(aes, data, &out, data, static_cast<int>(len)) == 1 && static_cast<size_t>(out) == len;
  }
};

AesEntryCipher::AesEntryCipher(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesEntryCipher::AesEntryCipher() = default;
AesEntryCipher::AesEntryCipher(AesEntryCipher&&) noexcept = default;

AesEntryCipher& AesEntryCipher::operator=(AesEntryCipher&& other) noexcept {
  if (this != &other) {
    // The target's own state is wiped before it takes over the other's, so its old keys do not
    // stay behind.
    wipe_aes_entry_cipher(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}

AesEntryCipher::~AesEntryCipher() { wipe_aes_entry_cipher(*this); }

AesStrength AesEntryCipher::strength() const { return state_ ? state_->strength : AesStrength::Aes256; }

void wipe_aes_entry_cipher(AesEntryCipher& cipher) { cipher.state_.reset(); }

ArchiveResult<AesEntryCipher> aes_entry_cipher_from_keys(AesStrength strength, ConstBytes aes_key,
                                                         ConstBytes auth_key) {
  const size_t k = aes_key_length(strength);
  // Both keys must have the strength's key length, for example 32 bytes each for Aes256.
  if (aes_key.size() != k || auth_key.size() != k) {
    return ArchiveError::invalid_input("a key does not have the length of its strength");
  }
  auto mac = zipaes::HmacSha1::create(auth_key);
  if (!mac) return ArchiveError::io(std::move(mac).error());
  auto state = std::make_unique<AesEntryCipher::State>(std::move(mac).value());
  state->strength = strength;
  const EVP_CIPHER* algorithm = ecb_cipher(strength);
  state->aes = EVP_CIPHER_CTX_new();
  // On a failed setup the early return lets the unique_ptr free the partial State, whose
  // destructor frees the context.
  if (algorithm == nullptr || state->aes == nullptr ||
      EVP_EncryptInit_ex2(state->aes, algorithm, aes_key.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(state->aes, 0) != 1) {
    return ArchiveError::io(zipaes::crypto_failure());
  }
  return AesEntryCipher(std::move(state));
}

ArchiveResult<AesKeyMaterial> derive_aes_key_material(ConstBytes passphrase, ConstBytes salt, AesStrength strength) {
  if (salt.size() != aes_salt_length(strength)) {
    return ArchiveError::invalid_input("the salt does not have the length of its strength");
  }
  // AES key, authentication key, verifier.
  SecretBytes derived(2 * aes_key_length(strength) + kAesVerifierLength);
  auto kdf = zipaes::pbkdf2_hmac_sha1(passphrase, salt, kAesKdfIterations, derived.bytes());
  if (!kdf) return ArchiveError::io(std::move(kdf).error());
  return AesKeyMaterial(strength, std::move(derived));
}

ArchiveResult<SaltedAesKeys> fresh_aes_keys(ConstBytes passphrase, AesStrength strength) {
  std::array<uint8_t, kAesMaxSaltLength> salt{};
  // The array has room for the longest salt; only the strength's length is filled and used, and
  // the rest stays zero in the returned array.
  const Bytes used = Bytes(salt).first(aes_salt_length(strength));
  KZQ_TRY(random_fill(used));
  KZQ_TRY_ASSIGN(AesKeyMaterial material, derive_aes_key_material(passphrase, used, strength));
  return SaltedAesKeys{salt, std::move(material)};
}

AesVerifier AesKeyMaterial::verifier() const {
  const size_t k = aes_key_length(strength_);
  // Layout of the derived bytes: AES key at 0, authentication key at k, verifier at 2k; for Aes256
  // these are offsets 0, 32 and 64 to 65.
  return AesVerifier{bytes_.data()[2 * k], bytes_.data()[2 * k + 1]};
}

ArchiveResult<AesEntryCipher> AesKeyMaterial::cipher() const {
  const size_t k = aes_key_length(strength_);
  return aes_entry_cipher_from_keys(strength_, bytes_.bytes().first(k), bytes_.bytes().subspan(k, k));
}

ArchiveResult<AesDerivedKeys> derive_aes_keys(ConstBytes passphrase, ConstBytes salt, AesStrength strength) {
  KZQ_TRY_ASSIGN(const AesKeyMaterial material, derive_aes_key_material(passphrase, salt, strength));
  KZQ_TRY_ASSIGN(AesEntryCipher cipher, material.cipher());
  return AesDerivedKeys{std::move(cipher), material.verifier()};
}

IoResult<void> aes_ctr_apply(AesEntryCipher& cipher, Bytes buffer) {
  // An emptied or moved-from cipher fails instead of producing keystream.
  if (!cipher.state_) return zipaes::crypto_failure();
  AesEntryCipher::State& s = *cipher.state_;
  uint8_t* data = buffer.data();
  size_t n = buffer.size();
  size_t i = 0;
  // The rest of a keystream block that an earlier call began.
  while (s.pos < kBlock && i < n) data[i++] ^= s.block[s.pos++];
  // Example: 40 bytes with no leftover keystream. One pass of 2 blocks covers 32 bytes, the tail
  // below sets pos to 8, and the next call starts with the last 8 bytes of that block.
  while (n - i >= kBlock) {
    const size_t blocks = std::min((n - i) / kBlock, kBulkBlocks);
    const size_t bytes = blocks * kBlock;
    s.put_counters(s.bulk, blocks);
    if (!s.encrypt_blocks(s.bulk, bytes)) return zipaes::crypto_failure();
    xor_into(data + i, s.bulk, bytes);
    i += bytes;
  }
  if (i < n) {
    s.put_counters(s.block, 1);
    if (!s.encrypt_blocks(s.block, kBlock)) return zipaes::crypto_failure();
    s.pos = 0;
    while (i < n) data[i++] ^= s.block[s.pos++];
  }
  return {};
}

IoResult<void> aes_entry_mac_update(AesEntryCipher& cipher, ConstBytes ciphertext) {
  if (!cipher.state_) return zipaes::crypto_failure();
  return cipher.state_->mac.update(ciphertext);
}

IoResult<void> aes_entry_encrypt(AesEntryCipher& cipher, Bytes buffer) {
  KZQ_TRY(aes_ctr_apply(cipher, buffer));
  // The MAC covers the ciphertext, so it is fed after encryption.
  return aes_entry_mac_update(cipher, buffer);
}

IoResult<void> aes_entry_decrypt(AesEntryCipher& cipher, Bytes buffer) {
  // Fed before the in-place decryption, while the buffer still holds ciphertext.
  KZQ_TRY(aes_entry_mac_update(cipher, buffer));
  return aes_ctr_apply(cipher, buffer);
}

IoResult<AesAuthCode> aes_entry_finish(AesEntryCipher&& cipher) {
  // Taken over here, so the state is wiped on every return below.
  AesEntryCipher owned = std::move(cipher);
  if (!owned.state_) return zipaes::crypto_failure();
  zipaes::Sha1Digest full{};
  auto done = owned.state_->mac.finish(full);
  wipe_aes_entry_cipher(owned);
  if (!done) {
    secure_zero(full.data(), full.size());
    return std::move(done).error();
  }
  AesAuthCode code{};
  // Only the first code.size() bytes of the SHA-1 digest form the authentication code.
  std::memcpy(code.data(), full.data(), code.size());
  secure_zero(full.data(), full.size());
  return code;
}

bool aes_entry_verify(AesEntryCipher&& cipher, ConstBytes code) {
  AesEntryCipher owned = std::move(cipher);
  // A wrong code length or an empty cipher counts as a mismatch; the state is still dropped when
  // owned goes out of scope.
  if (!owned.state_ || code.size() != kAesCodeLength) return false;
  zipaes::Sha1Digest full{};
  auto done = owned.state_->mac.finish(full);
  wipe_aes_entry_cipher(owned);
  // CRYPTO_memcmp compares every byte, with no early exit.
  bool match = done.ok() && CRYPTO_memcmp(full.data(), code.data(), kAesCodeLength) == 0;
  secure_zero(full.data(), full.size());
  return match;
}

AesEntryReader::AesEntryReader(AesEntryCipher cipher, Reader& source, uint64_t ciphertext_length)
    : cipher_(std::move(cipher)), source_(&source), remaining_(ciphertext_length) {}

IoResult<size_t> AesEntryReader::read(Bytes buf) {
  // Stops at the stated ciphertext length even if the source holds more; this reader decrypts but
  // does not check the authentication code.
  if (remaining_ == 0) return size_t{0};
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
  KZQ_TRY_ASSIGN(size_t n, source_->read(buf.first(want)));
  remaining_ -= n;
  // Only the n bytes actually read are decrypted, so the counter and the MAC advance by exactly
  // what was returned.
  KZQ_TRY(aes_entry_decrypt(cipher_, buf.first(n)));
  return n;
}

}  // namespace kzq
