#pragma once
// WinZip AES entry encryption: AES-128/192/256 in counter mode with a 128-bit little-endian counter,
// authenticated with HMAC-SHA1 over the ciphertext, keys from PBKDF2-HMAC-SHA1 (1,000 iterations).
//
// Data of an entry, right after its local header: salt (8, 12 or 16 bytes), password verifier (2),
// ciphertext, authentication code (10). The extra field 0x9901 marks such an entry (method 99).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kzq/archive_error.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace kzq {

// The key size; the enumerator values are the stored values (the extra field holds them plus one).
enum class AesStrength : uint8_t { Aes128 = 0, Aes192 = 1, Aes256 = 2 };
// AE-1 stores and checks the entry's CRC-32; AE-2 stores 0 and relies on the authentication code alone.
enum class AesVendorVersion : uint8_t { Ae1 = 0, Ae2 = 1 };

constexpr uint16_t kAesMethod = 99;
constexpr uint16_t kAesExtraFieldId = 0x9901;
constexpr size_t kAesVerifierLength = 2;
constexpr size_t kAesCodeLength = 10;
constexpr size_t kAesMaxSaltLength = 16;
constexpr uint32_t kAesKdfIterations = 1000;

using AesVerifier = std::array<uint8_t, kAesVerifierLength>;
using AesAuthCode = std::array<uint8_t, kAesCodeLength>;

// "Aes128", "Aes192", "Aes256".
const char* aes_strength_name(AesStrength strength);
// "Ae1", "Ae2".
const char* aes_vendor_version_name(AesVendorVersion vendor);

// The strength byte of the extra field (1, 2, 3) and back; other values are no strength.
uint8_t aes_strength_field_value(AesStrength strength);
std::optional<AesStrength> aes_strength_from_field(uint8_t value);
// The vendor version of the extra field (1, 2) and back.
uint16_t aes_vendor_version_field_value(AesVendorVersion vendor);
std::optional<AesVendorVersion> aes_vendor_version_from_field(uint16_t value);

// AES key length: 16, 24 or 32 bytes.
size_t aes_key_length(AesStrength strength);
// Salt length: 8, 12 or 16 bytes.
size_t aes_salt_length(AesStrength strength);
// Bytes the encryption adds to an entry's data (salt, verifier, code): 20, 24 or 28.
size_t aes_overhead(AesStrength strength);

// The cipher state of one entry in one direction: the AES key schedule, the counter-mode state and the
// HMAC-SHA1 state. Move-only; the whole state is wiped when it is dropped, finished or verified.
// Once a step has failed the state is undefined and must only be dropped.
class AesEntryCipher {
 public:
  AesEntryCipher();
  AesEntryCipher(AesEntryCipher&&) noexcept;
  AesEntryCipher& operator=(AesEntryCipher&&) noexcept;
  AesEntryCipher(const AesEntryCipher&) = delete;
  AesEntryCipher& operator=(const AesEntryCipher&) = delete;
  ~AesEntryCipher();

  // False for a default-made, moved-from, finished or wiped cipher.
  bool usable() const { return state_ != nullptr; }
  AesStrength strength() const;

  struct State;

 private:
  explicit AesEntryCipher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend ArchiveResult<AesEntryCipher> aes_entry_cipher_from_keys(AesStrength, ConstBytes, ConstBytes);
  friend IoResult<void> aes_ctr_apply(AesEntryCipher&, Bytes);
  friend IoResult<void> aes_entry_mac_update(AesEntryCipher&, ConstBytes);
  friend IoResult<AesAuthCode> aes_entry_finish(AesEntryCipher&&);
  friend bool aes_entry_verify(AesEntryCipher&&, ConstBytes);
  friend void wipe_aes_entry_cipher(AesEntryCipher&);
};

struct AesDerivedKeys {
  AesEntryCipher cipher;
  // Stored after the salt; a different value means a wrong passphrase.
  AesVerifier verifier{};
};

// The derived bytes of one entry: the AES key, the authentication key and the verifier. Every cipher
// made from it is the same as one derived afresh, so an entry read twice needs one derivation. The
// bytes are wiped when it is dropped.
class AesKeyMaterial {
 public:
  AesKeyMaterial(AesStrength strength, SecretBytes bytes) : strength_(strength), bytes_(std::move(bytes)) {}
  AesStrength strength() const { return strength_; }
  AesVerifier verifier() const;
  // A fresh cipher keyed with these bytes.
  ArchiveResult<AesEntryCipher> cipher() const;

 private:
  AesStrength strength_;
  SecretBytes bytes_;
};

// PBKDF2-HMAC-SHA1 as for derive_aes_keys, kept as bytes.
ArchiveResult<AesKeyMaterial> derive_aes_key_material(ConstBytes passphrase, ConstBytes salt, AesStrength strength);

// PBKDF2-HMAC-SHA1 over the passphrase bytes (UTF-8, as given) and the salt, 1,000 iterations, giving
// the AES key, the authentication key and the verifier. The salt must have the strength's salt length
// (InvalidInput otherwise). The derived bytes are wiped before returning.
ArchiveResult<AesDerivedKeys> derive_aes_keys(ConstBytes passphrase, ConstBytes salt, AesStrength strength);

// A new entry's salt and the keys derived from it.
struct SaltedAesKeys {
  std::array<uint8_t, kAesMaxSaltLength> salt{};  // the strength's salt length counts, from the start
  AesKeyMaterial material;
};

// A fresh salt from the system random source and the keys PBKDF2 derives from it.
ArchiveResult<SaltedAesKeys> fresh_aes_keys(ConstBytes passphrase, AesStrength strength);

// Where a zip writer takes each file entry's salt and keys, in entry order, when the caller derives
// them ahead (PBKDF2 costs more than a small file's whole data). The supply uses the writer's passphrase.
class AesKeySupply {
 public:
  virtual ~AesKeySupply() = default;
  virtual ArchiveResult<SaltedAesKeys> next() = 0;
};

// Where a zip extraction takes AES entries' keys when the caller derives them ahead: before the first
// entry it is told the salt of each entry it may be asked about, in extraction order; then it is asked
// for an entry with the salt read at that moment and answers the keys for that salt, or nothing (the
// entry's keys are then derived in place).
class AesKeyLookup {
 public:
  struct Planned {
    uint64_t index = 0;
    AesStrength strength = AesStrength::Aes256;
    std::array<uint8_t, kAesMaxSaltLength> salt{};
  };
  virtual ~AesKeyLookup() = default;
  virtual void plan(std::vector<Planned> entries) = 0;
  virtual std::optional<ArchiveResult<AesKeyMaterial>> take(uint64_t index, AesStrength strength, ConstBytes salt) = 0;
};

// A cipher from raw keys: the AES key of the strength's key length and an HMAC key of the same length.
ArchiveResult<AesEntryCipher> aes_entry_cipher_from_keys(AesStrength strength, ConstBytes aes_key, ConstBytes auth_key);

// The counter-mode step alone, in place (encryption and decryption are the same). The position inside
// the keystream is kept between calls, so chunks of any size give the same bytes as one call.
IoResult<void> aes_ctr_apply(AesEntryCipher& cipher, Bytes buffer);
// Encrypts in place, then authenticates the ciphertext (the writer's step).
IoResult<void> aes_entry_encrypt(AesEntryCipher& cipher, Bytes buffer);
// Authenticates the ciphertext as it is, then decrypts it in place (the reader's step).
IoResult<void> aes_entry_decrypt(AesEntryCipher& cipher, Bytes buffer);
// Authenticates only: the bytes are not changed and the counter does not move.
IoResult<void> aes_entry_mac_update(AesEntryCipher& cipher, ConstBytes ciphertext);

// The first 10 bytes of HMAC-SHA1 over all ciphertext fed so far. Consumes and wipes the cipher.
IoResult<AesAuthCode> aes_entry_finish(AesEntryCipher&& cipher);
// True when the code is exactly 10 bytes and equals the computed code (compared in constant time).
// Consumes and wipes the cipher, whatever the outcome.
bool aes_entry_verify(AesEntryCipher&& cipher, ConstBytes code);

// Zeroes the whole state (round keys, counter, keystream, HMAC states) and frees it.
void wipe_aes_entry_cipher(AesEntryCipher& cipher);

// Decrypts an entry's ciphertext as it is read from the archive's reader, limited to the ciphertext
// length; the HMAC sees every byte read, in order, once. Borrows the source reader.
class AesEntryReader final : public Reader {
 public:
  AesEntryReader(AesEntryCipher cipher, Reader& source, uint64_t ciphertext_length);

  // A read failure is returned as it is; those bytes are not decrypted and the cipher does not move.
  IoResult<size_t> read(Bytes buf) override;

  uint64_t remaining() const { return remaining_; }
  AesEntryCipher& cipher() { return cipher_; }
  // Hands the cipher over (for aes_entry_verify once the ciphertext has been read to its end).
  AesEntryCipher take_cipher() { return std::move(cipher_); }

 private:
  AesEntryCipher cipher_;
  Reader* source_;
  uint64_t remaining_;
};

}  // namespace kzq
