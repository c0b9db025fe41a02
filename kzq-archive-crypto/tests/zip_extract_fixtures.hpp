/*
 * Builds the inputs and the harness that the extraction tests share. deflate_raw and the stored,
 * deflated and folder helpers make plain FakeEntry values, while aes_entry and zipcrypto_entry
 * encrypt a body so that the entry's data field holds the bytes a real encrypted entry would hold.
 * ZipCryptoEncryptor supplies the encrypting half of the traditional cipher for zipcrypto_entry.
 * ScriptedReader and RecordingWriter stand in for the archive and an output, with hooks that
 * change bytes, cancel or fail on demand. extract_with runs extract_zip with callbacks that fill
 * an Extraction, so a test can check the result, the plan, each entry event and the last progress
 * total together.
 */
#pragma once
// Encrypted entries built by hand for the extraction's tests (WinZip AES through our cipher, ZipCrypto
// with a small encryptor of its own), readers that misbehave on cue, and a run of extract_zip that
// records what it reported.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kzq/control.hpp"
#include "kzq/platform.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"
#include "kzq/zip_extract.hpp"
#include "zip_fixtures.hpp"

namespace zipx {

using zipfix::FakeEntry;

// Window bits of -15 make zlib write a raw deflate stream with no zlib header or checksum, which
// is the form method 8 stores. The buffer is sized by deflateBound so that a single Z_FINISH call
// completes the stream, and it is then trimmed to total_out.
inline std::string deflate_raw(const std::string& plain, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Only the name, the plain bytes as data and their CRC are set; every other field keeps
// FakeEntry's defaults.
inline FakeEntry stored(const std::string& name, const std::string& plain) {
  FakeEntry e;
  e.name = name;
  e.data = plain;
  e.crc = zipfix::crc_of(plain);
  return e;
}

// The CRC and usize32 describe the plain text while data holds its deflate stream, so a reader
// inflates the data and checks the result against both.
inline FakeEntry deflated(const std::string& name, const std::string& plain) {
  FakeEntry e;
  e.name = name;
  e.method = 8;
  e.data = deflate_raw(plain);
  e.crc = zipfix::crc_of(plain);
  e.usize32 = static_cast<uint32_t>(plain.size());
  return e;
}

// A folder entry is only a name; the tests give it a trailing slash and no data or CRC.
inline FakeEntry folder(const std::string& name) {
  FakeEntry e;
  e.name = name;
  return e;
}

// The defaults give an AES-256, AE-2, deflated entry. method is the real compression method that
// goes into the AES extra field, because the entry itself is marked as method 99.
struct AesOptions {
  kzq::AesStrength strength = kzq::AesStrength::Aes256;
  kzq::AesVendorVersion vendor = kzq::AesVendorVersion::Ae2;
  uint16_t method = 8;
  std::string trailing;  // bytes after the compressed data, inside the ciphertext
  std::string salt;      // random when empty
};

// A WinZip AES entry: salt, verifier, ciphertext, code; the CRC-32 stored for AE-1 only.
inline FakeEntry aes_entry(const std::string& name, const std::string& plain, const std::string& pass,
                           const AesOptions& options = {}) {
  using namespace kzq;
  // The trailing bytes are appended before encryption, so the authentication code covers them even
  // though they lie past the end of the deflate stream.
  std::string body = (options.method == 8 ? deflate_raw(plain) : plain) + options.trailing;
  std::string salt = options.salt;
  // When no salt is given, a random one of the strength's length is drawn. If random_fill fails,
  // or any step below fails, the function returns a default FakeEntry.
  if (salt.empty()) {
    salt.assign(aes_salt_length(options.strength), '\0');
    if (!random_fill(zipfix::bytes_of(salt)).ok()) return {};
  }
  auto keys = derive_aes_keys(zipfix::bytes_of(pass), zipfix::bytes_of(salt), options.strength);
  if (!keys.ok() || !aes_entry_encrypt(keys->cipher, zipfix::bytes_of(body)).ok()) return {};
  // aes_entry_finish consumes the cipher state after all of body has passed through it and returns
  // the authentication code that ends the data.
  auto code = aes_entry_finish(std::move(keys->cipher));
  if (!code.ok()) return {};
  FakeEntry e;
  e.name = name;
  e.flags = 0x0001;
  e.method = 99;
  // The data is laid out as salt, then the 2-byte verifier, then ciphertext, then code. The tests
  // compute offsets from this layout: with AES-256's 16-byte salt, the ciphertext starts 18 bytes
  // into the data.
  e.data =
      salt + std::string(keys->verifier.begin(), keys->verifier.end()) + body + std::string(code->begin(), code->end());
  e.usize32 = static_cast<uint32_t>(plain.size());
  e.crc = options.vendor == AesVendorVersion::Ae1 ? zipfix::crc_of(plain) : 0;
  // The AES extra goes only in the central record and carries the vendor version, the strength and
  // the real method.
  e.central_extra = zipfix::aes_extra(aes_vendor_version_field_value(options.vendor),
                                      aes_strength_field_value(options.strength), options.method);
  return e;
}

// The traditional PKWARE cipher, encrypting side (the library only decrypts).
class ZipCryptoEncryptor {
 public:
  // The keys start from the cipher's fixed initial values and are stirred by every passphrase
  // byte, so the constructor alone prepares them for encrypt.
  explicit ZipCryptoEncryptor(const std::string& pass) {
    for (char c : pass) update(static_cast<uint8_t>(c));
  }
  // Each plaintext byte is XORed with the current key byte and only then fed to update. The keys
  // therefore depend on all the plain bytes so far, and each call continues the same stream.
  std::string encrypt(const std::string& plain) {
    std::string out = plain;
    for (char& c : out) {
      const uint8_t p = static_cast<uint8_t>(c);
      c = static_cast<char>(p ^ key_byte());
      update(p);
    }
    return out;
  }

 private:
  static uint32_t crc_byte(uint32_t crc, uint8_t b) { return get_crc_table()[(crc ^ b) & 0xFF] ^ (crc >> 8); }
  uint8_t key_byte() const {
    // Only the low 16 bits of the third key, with bit 1 forced on, decide the key byte.
    const uint32_t t = (k_[2] | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
  void update(uint8_t p) {
    k_[0] = crc_byte(k_[0], p);
    k_[1] = (k_[1] + (k_[0] & 0xFF)) * 134775813u + 1;
    k_[2] = crc_byte(k_[2], static_cast<uint8_t>(k_[1] >> 24));
  }
  uint32_t k_[3] = {0x12345678, 0x23456789, 0x34567890};
};

// A ZipCrypto entry; with `descriptor` (flag bit 3) the check byte is the DOS time's high byte.
inline FakeEntry zipcrypto_entry(const std::string& name, const std::string& plain, const std::string& pass,
                                 uint16_t method = 8, bool descriptor = false) {
  FakeEntry e;
  e.name = name;
  e.flags = static_cast<uint16_t>(0x0001 | (descriptor ? 0x0008 : 0));
  e.method = method;
  // A fixed time means the test knows the check byte even when the byte is taken from the time.
  e.dos_time = 0x6B2C;
  e.crc = zipfix::crc_of(plain);
  // The 12-byte encryption header is eleven filler bytes followed by the check byte, which a
  // reader compares after decrypting.
  std::string header = "0123456789A";
  // Without a descriptor, the check byte is the CRC's top byte. With one, the DOS time's high byte
  // is used instead, because the CRC may not be known when the header is written.
  header.push_back(static_cast<char>(descriptor ? e.dos_time >> 8 : e.crc >> 24));
  ZipCryptoEncryptor enc(pass);
  // The header and the body go through one encryptor, so the body's keys continue from the
  // header's, which is what a reader that decrypts the header first expects.
  e.data = enc.encrypt(header + (method == 8 ? deflate_raw(plain) : plain));
  e.usize32 = static_cast<uint32_t>(plain.size());
  return e;
}

// Seekable bytes in memory that can be changed, or cancel an operation, as they are read.
class ScriptedReader final : public kzq::SeekableReader {
 public:
  explicit ScriptedReader(std::string data) : data_(std::move(data)) {}
  // on_seek runs before the position moves and may edit the bytes in place, which lets a test
  // change the file between passes. on_read sees each read's start position before any byte is
  // copied.
  std::function<void(uint64_t position, std::string& data)> on_seek;
  std::function<void(uint64_t position)> on_read;

  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    if (on_read) on_read(pos_);
    // Reading past the end returns 0. seek accepts any position without checking it, and seek_end
    // never calls on_seek.
    if (pos_ >= data_.size()) return size_t{0};
    size_t n = std::min<uint64_t>(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  kzq::IoResult<void> seek(uint64_t position) override {
    if (on_seek) on_seek(position, data_);
    pos_ = position;
    return {};
  }
  kzq::IoResult<uint64_t> seek_end() override {
    pos_ = data_.size();
    return pos_;
  }
  uint64_t position() const override { return pos_; }

 private:
  std::string data_;
  uint64_t pos_ = 0;
};

// A writer that keeps what it was given, or fails with a chosen kind.
class RecordingWriter final : public kzq::Writer {
 public:
  std::string bytes;
  // When set, every write fails with this kind and keeps nothing.
  std::optional<kzq::IoKind> fail_with;
  kzq::IoResult<size_t> write(kzq::ConstBytes data) override {
    if (fail_with) return kzq::IoError::fixed(*fail_with, "the output refused the bytes");
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
};

// result starts as a success of 0 and is overwritten by the run. progress keeps only the last
// total reported.
struct Extraction {
  kzq::ArchiveResult<uint64_t> result = uint64_t{0};
  std::vector<kzq::PlanEvent> plans;
  std::vector<kzq::EntryEvent> entries;
  uint64_t progress = 0;
};

// The callbacks capture x by reference and are used only within this call. cancel may be null, and
// extract_zip takes ownership of the reader.
inline Extraction extract_with(std::unique_ptr<kzq::SeekableReader> reader, const std::filesystem::path& destination,
                               const std::string& pass, const std::atomic<uint8_t>* cancel = nullptr) {
  Extraction x;
  kzq::Control control;
  control.cancel = cancel;
  control.plan = [&](const kzq::PlanEvent& p) { x.plans.push_back(p); };
  control.entry = [&](const kzq::EntryEvent& e) { x.entries.push_back(e); };
  control.progress = [&](uint64_t total) { x.progress = total; };
  x.result = kzq::extract_zip(std::move(reader), destination, zipfix::bytes_of(pass), control);
  return x;
}

inline Extraction extract_bytes(const std::string& zip, const std::filesystem::path& destination,
                                const std::string& pass = "") {
  return extract_with(zipfix::memory(zip), destination, pass);
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  // Only the top level is listed; sorting makes the result comparable with a literal vector.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zipx
