/*
 * Tests for the ZipCrypto key schedule, its in-place decryption, the check byte, and
 * ZipCryptoReader. Keys come from a passphrase through zipcrypto_init_keys, and zipcrypto_decrypt
 * changes them as it goes. The tests therefore compare both the bytes and the final key words
 * across different chunkings. Others check that moving from or wiping the keys zeroes them, and
 * that the reader stops at its length and carries on after one failed read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zip/zipcrypto/zip_crypto.hpp"
#include "test_support.hpp"

using namespace kzq;

namespace {

Bytes mb(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }
ConstBytes cb(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(ZipCrypto, InitialKeysAndPassphraseBytes) {
  // With no passphrase the keys are the standard's starting values.
  ZipCryptoKeys none = zipcrypto_init_keys({});
  // With an empty passphrase no bytes are mixed in, so the three key words keep their starting
  // values.
  EXPECT_EQ(none.words, (std::array<uint32_t, 3>{0x12345678u, 0x23456789u, 0x34567890u}));
  // Every byte of a long passphrase counts, the last one too.
  const std::string a(100, 'p');
  std::string b = a;
  b.back() = 'q';
  // The two 100-byte passphrases differ only in their last byte, so different keys show that all
  // 100 bytes were used.
  EXPECT_NE(zipcrypto_init_keys(cb(a)).words, zipcrypto_init_keys(cb(b)).words);
}

TEST(ZipCrypto, ChunksGiveTheSameBytes) {
  const std::string cipher = testing_support::pseudo_random_bytes(10000, 4);
  std::string whole = cipher;
  ZipCryptoKeys k1 = zipcrypto_init_keys(cb("secret"));
  // k1, after one call over all 10000 bytes, is the reference for both the bytes and the key words
  // in the chunked runs.
  zipcrypto_decrypt(k1, mb(whole));
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    std::string split = cipher;
    ZipCryptoKeys k = zipcrypto_init_keys(cb("secret"));
    for (size_t at = 0; at < split.size(); at += chunk) {
      zipcrypto_decrypt(k, mb(split).subspan(at, std::min(chunk, split.size() - at)));
    }
    EXPECT_EQ(split, whole);
    // The key state depends only on the bytes processed, not on how they were split across calls.
    EXPECT_EQ(k.words, k1.words);
  }
}

TEST(ZipCrypto, KeysAreWipedWhenMovedFromOrWiped) {
  ZipCryptoKeys k = zipcrypto_init_keys(cb("secret"));
  ZipCryptoKeys moved = std::move(k);
  EXPECT_EQ(k.words, (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_NE(moved.words, (std::array<uint32_t, 3>{0, 0, 0}));
  wipe_zipcrypto_keys(moved);
  EXPECT_EQ(moved.words, (std::array<uint32_t, 3>{0, 0, 0}));
}

TEST(ZipCrypto, CheckByteFollowsFlagBit3) {
  // With sizes in a data descriptor the time's high byte counts even when the CRC is known.
  EXPECT_EQ(zipcrypto_check_byte(0x0009, 0xAB12, 0xCD345678), 0xAB);
  EXPECT_EQ(zipcrypto_check_byte(0x0001, 0xAB12, 0xCD345678), 0xCD);
}

namespace {

class FailOnce final : public Reader {
 public:
  explicit FailOnce(std::string data) : data_(std::move(data)) {}
  // Reads give at most 100 bytes, and the second call fails without moving any data.
  IoResult<size_t> read(Bytes buf) override {
    if (++calls_ == 2) return IoError::from_kind(IoKind::Interrupted);
    size_t n = std::min({buf.size(), size_t{100}, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  int calls_ = 0;
};

}  // namespace

TEST(ZipCrypto, ReaderStopsAtItsLengthAndLeavesKeysAloneOnFailure) {
  const std::string cipher = testing_support::pseudo_random_bytes(1000, 8);
  std::string expected = cipher.substr(0, 900);
  ZipCryptoKeys k = zipcrypto_init_keys(cb("pw"));
  zipcrypto_decrypt(k, mb(expected));

  FailOnce src(cipher);
  // The reader is limited to 900 of the 1000 source bytes, matching the first 900 bytes decrypted
  // above.
  ZipCryptoReader r(zipcrypto_init_keys(cb("pw")), src, 900);
  std::string out;
  std::vector<uint8_t> buf(64);
  int failures = 0;
  // With a 64-byte buffer, each successful read gives at most 64 bytes; the one failed read is
  // counted and retried, and a read of 0 ends the loop.
  for (;;) {
    auto n = r.read(Bytes(buf));
    if (!n) {
      ++failures;
      continue;
    }
    if (*n == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
  EXPECT_EQ(failures, 1);
  // The output matches the reference exactly, so the failed read did not advance the keys.
  EXPECT_EQ(out, expected);
  EXPECT_EQ(r.remaining(), 0u);
}
