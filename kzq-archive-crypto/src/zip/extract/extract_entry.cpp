#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "kzq/zip_aes.hpp"
#include "zip/zipcrypto/zip_crypto.hpp"
#include "kzq/zip_extract.hpp"

namespace kzq {

namespace {

constexpr const char* kCrcMismatch = "an entry's CRC-32 does not match";
constexpr const char* kChanged = "the zip changed while it was being read";

ArchiveResult<void> io(IoResult<void> r) {
  if (!r) return error_from_io(std::move(r).error());
  return {};
}

ArchiveResult<void> seek_and_read(SeekableReader& r, uint64_t position, Bytes buf) {
  KZQ_TRY(io(r.seek(position)));
  return io(read_exact(r, buf));
}

bool is_deflate_or_stored(uint16_t method) { return method == 0 || method == 8; }

// Reads a reader to its end, checking for a cancel between blocks.
ArchiveResult<void> drain(Reader& reader, const Control& control) {
  SecureBuffer buf = block_buffer();
  for (;;) {
    auto n = reader.read(Bytes(buf));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return error_from_io(std::move(n).error());
    }
    if (*n == 0) return {};
    KZQ_TRY(control.check_cancel());
  }
}

}  // namespace

ArchiveResult<uint64_t> extract_plain_entry(ZipArchive& archive, uint64_t index, Writer& writer,
                                            ConstBytes /*passphrase*/, Control& control) {
  const ZipEntry& e = archive.entries.at(index);
  KZQ_TRY_ASSIGN(const uint64_t start, check_entry_local_header(archive, e, 0));
  // Only an empty entry gets here with a method that cannot be decoded (check_openable lets those
  // through): its contents are known without its data, which would otherwise be taken as stored
  // bytes and reported as too large.
  if (!is_deflate_or_stored(e.method)) {
    if (e.size != 0) {
      return ArchiveError::unsupported(e.name + " uses compression method " + std::to_string(e.method));
    }
    if (e.crc32 != 0) return ArchiveError::damaged(kCrcMismatch);
    return uint64_t{0};
  }
  SeekableReader& r = *archive.reader;
  KZQ_TRY(io(r.seek(start)));
  LimitedReader data(r, e.compressed_size);
  KZQ_TRY_ASSIGN(const EntryCopy copy, copy_entry_data(data, e.method, e.size, writer, control));
  if (copy.crc32 != e.crc32) return ArchiveError::damaged(kCrcMismatch);
  return copy.bytes;
}

ArchiveResult<uint64_t> extract_zipcrypto_entry(ZipArchive& archive, uint64_t index, Writer& writer,
                                                ConstBytes passphrase, Control& control) {
  const ZipEntry& e = archive.entries.at(index);
  const auto* zc = e.encryption.zipcrypto();
  if (zc == nullptr) return ArchiveError::invalid_input(e.name + " is not a ZipCrypto entry");
  KZQ_TRY_ASSIGN(const uint64_t start, check_entry_local_header(archive, e, kZipCryptoHeaderLength));
  SeekableReader& r = *archive.reader;
  std::array<uint8_t, kZipCryptoHeaderLength> header{};
  KZQ_TRY(seek_and_read(r, start, Bytes(header)));
  // The keys are wiped when dropped, and the reader's copy when the reader is: on every path.
  ZipCryptoKeys keys = zipcrypto_init_keys(passphrase);
  zipcrypto_decrypt(keys, Bytes(header));
  const bool check_passes = header[kZipCryptoHeaderLength - 1] == zipcrypto_check_byte(e.flags, e.dos_time, e.crc32);
  secure_zero(header.data(), header.size());
  if (!check_passes) return ArchiveError::wrong_passphrase();
  ZipCryptoReader data(std::move(keys), r, e.compressed_size - kZipCryptoHeaderLength);
  auto copied = copy_entry_data(data, zc->method, e.size, writer, control);
  if (!copied) {
    // One byte checks the passphrase, so one wrong passphrase in 256 gets this far: damage found now
    // cannot be told apart from a wrong passphrase.
    if (copied.error().is(ArchiveError::Case::Damaged)) return ArchiveError::wrong_passphrase_or_damaged();
    return std::move(copied).error();
  }
  if (copied->crc32 != e.crc32) return ArchiveError::wrong_passphrase_or_damaged();
  return copied->bytes;
}

ArchiveResult<std::array<uint8_t, kAesMaxSaltLength>> read_aes_salt(ZipArchive& archive, uint64_t index) {
  const ZipEntry& e = archive.entries.at(index);
  const auto* aes = e.encryption.aes();
  if (aes == nullptr) return ArchiveError::invalid_input(e.name + " is not a WinZip AES entry");
  KZQ_TRY_ASSIGN(const uint64_t start, check_entry_local_header(archive, e, aes_overhead(aes->strength)));
  std::array<uint8_t, kAesMaxSaltLength> salt{};
  KZQ_TRY(seek_and_read(*archive.reader, start, Bytes(salt).first(aes_salt_length(aes->strength))));
  return salt;
}

ArchiveResult<uint64_t> extract_aes_entry(ZipArchive& archive, uint64_t index, Writer& writer, ConstBytes passphrase,
                                          Control& control, AesKeyLookup* keys) {
  const ZipEntry& e = archive.entries.at(index);
  const auto* aes = e.encryption.aes();
  if (aes == nullptr) return ArchiveError::invalid_input(e.name + " is not a WinZip AES entry");
  const size_t salt_len = aes_salt_length(aes->strength);
  const uint64_t overhead = aes_overhead(aes->strength);
  KZQ_TRY_ASSIGN(const uint64_t start, check_entry_local_header(archive, e, overhead));
  SeekableReader& r = *archive.reader;

  std::array<uint8_t, kAesMaxSaltLength + kAesVerifierLength> head{};
  const Bytes salt_and_verifier(head.data(), salt_len + kAesVerifierLength);
  KZQ_TRY(seek_and_read(r, start, salt_and_verifier));
  const ConstBytes salt(head.data(), salt_len);
  // One derivation keys both passes: the derived bytes are wiped when `material` goes, and both
  // ciphers wipe themselves when dropped, finished or verified, whichever path is taken.
  AesEntryCipher authenticate;
  AesEntryCipher decrypt;
  {
    std::optional<ArchiveResult<AesKeyMaterial>> ahead;
    if (keys != nullptr) ahead = keys->take(index, aes->strength, salt);
    KZQ_TRY_ASSIGN(const AesKeyMaterial material,
                   ahead ? std::move(*ahead) : derive_aes_key_material(passphrase, salt, aes->strength));
    const AesVerifier verifier = material.verifier();
    if (verifier[0] != head[salt_len] || verifier[1] != head[salt_len + 1]) return ArchiveError::wrong_passphrase();
    KZQ_TRY_ASSIGN(decrypt, material.cipher());
    KZQ_TRY_ASSIGN(authenticate, material.cipher());
  }

  // First pass: the code over the whole ciphertext, before anything is decrypted or written.
  const uint64_t ciphertext_start = start + salt_len + kAesVerifierLength;
  const uint64_t ciphertext_len = e.compressed_size - overhead;
  {
    SecureBuffer buf = block_buffer();
    for (uint64_t left = ciphertext_len; left > 0;) {
      KZQ_TRY(control.check_cancel());
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      KZQ_TRY(io(read_exact(r, Bytes(buf.data(), n))));
      KZQ_TRY(io(aes_entry_mac_update(authenticate, ConstBytes(buf.data(), n))));
      left -= n;
    }
  }
  AesAuthCode code1{};
  KZQ_TRY(io(read_exact(r, Bytes(code1))));
  if (!aes_entry_verify(std::move(authenticate), code1)) {
    return ArchiveError::damaged("an entry failed authentication");
  }

  // Second pass: decrypt and write. Every ciphertext byte is read again and authenticated again, so
  // a file that changed between the passes cannot slip anything in unnoticed.
  KZQ_TRY(io(r.seek(ciphertext_start)));
  AesEntryReader data(std::move(decrypt), r, ciphertext_len);
  KZQ_TRY_ASSIGN(const EntryCopy copy, copy_entry_data(data, aes->method, e.size, writer, control));
  // Whatever follows the end of the deflate stream is authenticated too.
  KZQ_TRY(drain(data, control));
  AesAuthCode code2{};
  KZQ_TRY(io(read_exact(r, Bytes(code2))));
  if (code2 != code1) return ArchiveError::damaged(kChanged);
  if (!aes_entry_verify(data.take_cipher(), code2)) return ArchiveError::damaged(kChanged);
  if (aes->vendor == AesVendorVersion::Ae1 && copy.crc32 != e.crc32) return ArchiveError::damaged(kCrcMismatch);
  return copy.bytes;
}

ArchiveResult<uint64_t> extract_entry(ZipArchive& archive, uint64_t index, Writer& writer, ConstBytes passphrase,
                                      Control& control, AesKeyLookup* keys) {
  KZQ_TRY(control.check_cancel());
  if (index >= archive.entries.size()) return ArchiveError::invalid_input("there is no entry " + std::to_string(index));
  const ZipEntry& e = archive.entries[index];
  // An entry whose data is never read still has its local header looked at: other tools list and
  // extract by the local names, so one that differs would put another name on disk than this one.
  if (e.is_dir) {
    KZQ_TRY(check_entry_local_header(archive, e, 0));
    return uint64_t{0};
  }
  KZQ_TRY(check_openable(archive, e));
  if (e.encryption.aes() != nullptr) return extract_aes_entry(archive, index, writer, passphrase, control, keys);
  if (e.encryption.zipcrypto() != nullptr) return extract_zipcrypto_entry(archive, index, writer, passphrase, control);
  if (e.size != 0) return extract_plain_entry(archive, index, writer, passphrase, control);
  // An empty plain file beside encrypted ones stays empty whatever its data holds: those bytes were
  // never protected, so none of them is trusted.
  if (e.compressed_size == 0 || archive.has_encrypted_entries) {
    KZQ_TRY(check_entry_local_header(archive, e, 0));
    return uint64_t{0};
  }
  return extract_plain_entry(archive, index, writer, passphrase, control);
}

}  // namespace kzq
