/*
 * Decrypts traditional zip encryption. Keys start from three fixed words and are stirred by each
 * passphrase byte through zlib's CRC-32 table. Each data byte is XORed with a keystream byte taken
 * from the third word, and the recovered plain byte is then fed back into the keys.
 * ZipCryptoReader caps reads at the entry's remaining length and decrypts exactly the bytes it
 * got, so the key state stays in step with the position in the entry. Key words are zeroed on
 * destruction, on being moved from, and in the local copy after each decrypt.
 */
#include <zlib.h>

#include <algorithm>

#include "kzq/secret.hpp"
#include "zip/zipcrypto/zip_crypto.hpp"
#include "zip/le_bytes.hpp"

namespace kzq {

namespace {

// One step of the zip CRC-32 over one byte, with zlib's table.
inline uint32_t crc_step(const z_crc_t* table, uint32_t crc, uint8_t byte) {
  // The reflected CRC-32 step: look up the low byte of crc XOR byte, then XOR with crc shifted
  // right by 8.
  return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

// The order is fixed: k[1] uses the new k[0], and k[2] uses the top byte of the new k[1]. Swapping
// the steps changes every later keystream byte.
inline void update_keys(const z_crc_t* table, std::array<uint32_t, 3>& k, uint8_t plain) {
  k[0] = crc_step(table, k[0], plain);
  k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
  k[2] = crc_step(table, k[2], static_cast<uint8_t>(k[1] >> 24));
}

inline uint8_t keystream_byte(const std::array<uint32_t, 3>& k) {
  // Only the low 16 bits are used, so temp and temp ^ 1 are both below 65536 and their product
  // fits in 32 bits. The keystream byte is bits 8 to 15 of that product.
  const uint32_t temp = (k[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

}  // namespace

// The words are copied, then the source is wiped, so only one object holds live key words.
ZipCryptoKeys::ZipCryptoKeys(ZipCryptoKeys&& other) noexcept : words(other.words) { wipe_zipcrypto_keys(other); }

// Without this check, a self-move would wipe the words it had just copied.
ZipCryptoKeys& ZipCryptoKeys::operator=(ZipCryptoKeys&& other) noexcept {
  if (this != &other) {
    words = other.words;
    wipe_zipcrypto_keys(other);
  }
  return *this;
}

ZipCryptoKeys::~ZipCryptoKeys() { wipe_zipcrypto_keys(*this); }

void wipe_zipcrypto_keys(ZipCryptoKeys& keys) { secure_zero(keys.words.data(), sizeof keys.words); }

ZipCryptoKeys zipcrypto_init_keys(ConstBytes passphrase) {
  const z_crc_t* table = get_crc_table();
  ZipCryptoKeys keys;
  // An empty passphrase leaves these starting words unchanged.
  keys.words = {0x12345678u, 0x23456789u, 0x34567890u};
  for (uint8_t b : passphrase) update_keys(table, keys.words, b);
  return keys;
}

void zipcrypto_decrypt(ZipCryptoKeys& keys, Bytes buffer) {
  const z_crc_t* table = get_crc_table();
  // Working on a local copy lets the compiler keep the words in registers; the copy is wiped after.
  std::array<uint32_t, 3> k = keys.words;
  for (uint8_t& b : buffer) {
    b = static_cast<uint8_t>(b ^ keystream_byte(k));
    // The keys are updated with the byte after decryption, so the plain byte drives the state.
    update_keys(table, k, b);
  }
  // Writing the state back lets the next call go on where this one stopped.
  keys.words = k;
  secure_zero(k.data(), sizeof k);
}

uint8_t zipcrypto_check_byte(uint16_t flags, uint16_t dos_time, uint32_t crc32) {
  // For example, with bit 3 set and dos_time 0xA1B2 the check byte is 0xA1. Without it, a crc32 of
  // 0x12345678 gives 0x12.
  if ((flags & zipfmt::kFlagDataDescriptor) != 0) return static_cast<uint8_t>(dos_time >> 8);
  return static_cast<uint8_t>(crc32 >> 24);
}

ZipCryptoReader::ZipCryptoReader(ZipCryptoKeys keys, Reader& source, uint64_t length)
    : keys_(std::move(keys)), source_(&source), remaining_(length) {}

IoResult<size_t> ZipCryptoReader::read(Bytes buf) {
  // Once the entry's length is used up, the reader returns 0 without calling the source, which may
  // hold further entries.
  if (remaining_ == 0) return size_t{0};
  // A 65536-byte buffer with 100 bytes left gives want = 100.
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
  KZQ_TRY_ASSIGN(size_t n, source_->read(buf.first(want)));
  remaining_ -= n;
  // Only the n bytes actually read are decrypted, so the keys advance by exactly n.
  zipcrypto_decrypt(keys_, buf.first(n));
  return n;
}

}  // namespace kzq
