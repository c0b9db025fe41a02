#pragma once
// The traditional PKWARE zip encryption ("ZipCrypto"), read only: old archives can still be opened,
// nothing writes it. Data of an entry, right after its local header: a 12-byte encryption header, then
// the encrypted stored or deflated bytes. It is weak: only one byte checks the passphrase.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kzq/io.hpp"

namespace kzq {

constexpr size_t kZipCryptoHeaderLength = 12;

// The three key words. Move-only; the words are zeroed when the keys are dropped or moved from.
struct ZipCryptoKeys {
  std::array<uint32_t, 3> words{};

  ZipCryptoKeys() = default;
  ZipCryptoKeys(ZipCryptoKeys&& other) noexcept;
  ZipCryptoKeys& operator=(ZipCryptoKeys&& other) noexcept;
  ZipCryptoKeys(const ZipCryptoKeys&) = delete;
  ZipCryptoKeys& operator=(const ZipCryptoKeys&) = delete;
  ~ZipCryptoKeys();
};

// The keys after every passphrase byte (UTF-8, as given) has updated them.
ZipCryptoKeys zipcrypto_init_keys(ConstBytes passphrase);
// Decrypts in place and advances the keys; chunks of any size give the same bytes as one call.
void zipcrypto_decrypt(ZipCryptoKeys& keys, Bytes buffer);
void wipe_zipcrypto_keys(ZipCryptoKeys& keys);

// The value the last of the 12 decrypted header bytes must have: the high byte of the DOS time when the
// sizes follow in a data descriptor (flag bit 3), else the high byte of the CRC-32.
uint8_t zipcrypto_check_byte(uint16_t flags, uint16_t dos_time, uint32_t crc32);

// Decrypts an entry's bytes after the 12-byte header as they are read from the archive's reader,
// limited to their length (compressed size - 12). Borrows the source reader; wipes the keys when dropped.
class ZipCryptoReader final : public Reader {
 public:
  // `keys` must already have decrypted the 12 header bytes.
  ZipCryptoReader(ZipCryptoKeys keys, Reader& source, uint64_t length);

  // A read failure is returned as it is; nothing is decrypted and the keys do not move.
  IoResult<size_t> read(Bytes buf) override;
  uint64_t remaining() const { return remaining_; }

 private:
  ZipCryptoKeys keys_;
  Reader* source_;
  uint64_t remaining_;
};

}  // namespace kzq
