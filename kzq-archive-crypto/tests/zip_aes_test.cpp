/*
 * Tests for the ZIP AES entry cipher, its key derivation, and the PBKDF2 and HMAC-SHA1 it is built
 * on, checked against fixed answer vectors and against OpenSSL computing the same values directly.
 * Small helpers turn strings into byte spans and hex text, build a cipher from raw keys, and
 * compute one ECB block or one HMAC as a reference. The cipher tests check that any chunking gives
 * the same ciphertext and code, that the MAC covers only what it is given, and that finished or
 * moved-from ciphers refuse work. The last test drives AesEntryReader over a source that fails
 * once and holds bytes past the ciphertext.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kzq/zip_aes.hpp"
#include "test_support.hpp"
#include "zip/aes/hmac_sha1.hpp"

using namespace kzq;

namespace {

// Lowercase hex, two digits per byte with the high nibble first; for example 0xA5 gives "a5". The
// empty span gives "".
std::string hex(ConstBytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Both views point into the string's own bytes without copying, so they are only valid while the
// string lives and is not resized; mb lets the cipher work on the string in place.
ConstBytes cb(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
Bytes mb(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }

// A failed construction is recorded by EXPECT_TRUE, and the test carries on.
AesEntryCipher cipher_from(AesStrength strength, const std::string& aes_key, const std::string& auth_key) {
  auto c = aes_entry_cipher_from_keys(strength, cb(aes_key), cb(auth_key));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// AES of one block with OpenSSL's ECB directly, for expected keystream.
std::string aes_block(const std::string& key, const std::string& block) {
  // The key length picks the cipher: 16 bytes gives AES-128, 24 gives AES-192, and any other
  // length AES-256.
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(16, '\0');
  int len = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const uint8_t*>(key.data()), nullptr);
  // Padding is off and exactly one 16-byte block goes in, so the update alone writes the whole
  // 16-byte output and no final call is made.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &len, reinterpret_cast<const uint8_t*>(block.data()),
                    16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string hmac_sha1(const std::string& key, const std::string& data) {
  unsigned char out[20];
  unsigned int len = 0;
  // For SHA-1, len comes back as 20, and the returned string takes exactly that many bytes.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(data.data()), data.size(),
       out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

const AesStrength kStrengths[] = {AesStrength::Aes128, AesStrength::Aes192, AesStrength::Aes256};

}  // namespace

// The output length is passed as the size of out. The fourth case asks for 25 bytes, more than one
// 20-byte SHA-1 block, so a second block must be derived and cut short.
TEST(ZipAesKdf, Pbkdf2HmacSha1KnownAnswers) {
  // RFC 6070.
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    size_t len;
    const char* expected;
  };
  // The last case has NUL bytes inside the password and salt; it is built with length-taking
  // string constructors so the strings do not end at the first NUL.
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.len);
    ASSERT_TRUE(zipaes::pbkdf2_hmac_sha1(cb(c.password), cb(c.salt), c.iterations, Bytes(out)).ok());
    EXPECT_EQ(hex(out), c.expected) << c.password << " " << c.iterations;
  }
}

TEST(ZipAesMac, HmacSha1KnownAnswers) {
  // RFC 2202, fed in two chunks to exercise the running state.
  struct Case {
    std::string key, data;
    const char* expected;
  };
  std::string key4;
  // key4 holds the bytes 1 through 25, in that order.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    auto h = zipaes::HmacSha1::create(cb(c.key));
    ASSERT_TRUE(h.ok());
    // Splitting at half checks that the running state carries across updates. For example, "Hi
    // There" (8 bytes) goes in as 4 + 4, and the 50-byte messages as 25 + 25.
    const size_t half = c.data.size() / 2;
    ASSERT_TRUE(h->update(cb(c.data).first(half)).ok());
    ASSERT_TRUE(h->update(cb(c.data).subspan(half)).ok());
    zipaes::Sha1Digest out{};
    ASSERT_TRUE(h->finish(out).ok());
    EXPECT_EQ(hex(out), c.expected);
  }
}

// The overhead equals the salt length plus 12, for the 2-byte verifier and the 10-byte code
// checked elsewhere in this file: 8 + 12 = 20, 12 + 12 = 24, 16 + 12 = 28.
TEST(ZipAesParams, NamesLengthsAndFieldValues) {
  struct Case {
    AesStrength s;
    const char* name;
    size_t key, salt, overhead;
    uint8_t field;
  };
  const Case cases[] = {{AesStrength::Aes128, "Aes128", 16, 8, 20, 1},
                        {AesStrength::Aes192, "Aes192", 24, 12, 24, 2},
                        {AesStrength::Aes256, "Aes256", 32, 16, 28, 3}};
  for (const auto& c : cases) {
    EXPECT_STREQ(aes_strength_name(c.s), c.name);
    EXPECT_EQ(aes_key_length(c.s), c.key);
    EXPECT_EQ(aes_salt_length(c.s), c.salt);
    EXPECT_EQ(aes_overhead(c.s), c.overhead);
    EXPECT_EQ(aes_strength_field_value(c.s), c.field);
    EXPECT_EQ(aes_strength_from_field(c.field), c.s);
  }
  // Field values outside 1..3 give an empty result instead of a strength; the vendor version
  // accepts only 1 and 2 in the same way.
  EXPECT_FALSE(aes_strength_from_field(0));
  EXPECT_FALSE(aes_strength_from_field(4));
  EXPECT_STREQ(aes_vendor_version_name(AesVendorVersion::Ae1), "Ae1");
  EXPECT_STREQ(aes_vendor_version_name(AesVendorVersion::Ae2), "Ae2");
  EXPECT_EQ(aes_vendor_version_field_value(AesVendorVersion::Ae1), 1);
  EXPECT_EQ(aes_vendor_version_field_value(AesVendorVersion::Ae2), 2);
  EXPECT_EQ(aes_vendor_version_from_field(1), AesVendorVersion::Ae1);
  EXPECT_EQ(aes_vendor_version_from_field(2), AesVendorVersion::Ae2);
  EXPECT_FALSE(aes_vendor_version_from_field(0));
  EXPECT_FALSE(aes_vendor_version_from_field(3));
}

TEST(ZipAesKdf, DerivedKeysSplitAsAesKeyAuthKeyVerifier) {
  const std::string pass = "correct horse";
  for (AesStrength s : kStrengths) {
    const size_t k = aes_key_length(s);
    const std::string salt = testing_support::pseudo_random_bytes(aes_salt_length(s), 7);
    // OpenSSL's PBKDF2 as the reference for ours.
    std::string derived(2 * k + 2, '\0');
    // OpenSSL derives 2k + 2 bytes with 1000 iterations. The first k bytes are the AES key, the
    // next k the authentication key, and the last two the verifier. For Aes256, k = 32, so 66
    // bytes are derived and the verifier sits at indexes 64 and 65; this pins derive_aes_keys to
    // the same iteration count and layout.
    ASSERT_EQ(
        PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                          static_cast<int>(salt.size()), 1000, EVP_sha1(), static_cast<int>(derived.size()),
                          reinterpret_cast<uint8_t*>(derived.data())),
        1);
    const std::string aes_key = derived.substr(0, k), auth_key = derived.substr(k, k);

    auto d = derive_aes_keys(cb(pass), cb(salt), s);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->verifier[0], static_cast<uint8_t>(derived[2 * k]));
    EXPECT_EQ(d->verifier[1], static_cast<uint8_t>(derived[2 * k + 1]));
    EXPECT_EQ(d->cipher.strength(), s);

    // The first keystream block is AES of the counter 01 00 .. 00; the 256th (index 255) of 00 01 00 .. 00,
    // the carry into the second byte; the next of 01 01 00 .. 00.
    std::string data(257 * 16, '\0');
    ASSERT_TRUE(aes_ctr_apply(d->cipher, mb(data)).ok());
    // Block index i uses the counter value i + 1, stored little-endian: index 0 gives 1, index 255
    // gives 256 (00 01), and index 256 gives 257 (01 01).
    std::string c1(16, '\0'), c256(16, '\0'), c257(16, '\0');
    c1[0] = 1;
    c256[1] = 1;
    c257[0] = 1;
    c257[1] = 1;
    EXPECT_EQ(hex(cb(data.substr(0, 16))), hex(cb(aes_block(aes_key, c1))));
    EXPECT_EQ(hex(cb(data.substr(255 * 16, 16))), hex(cb(aes_block(aes_key, c256))));
    EXPECT_EQ(hex(cb(data.substr(256 * 16, 16))), hex(cb(aes_block(aes_key, c257))));

    // The authentication key is the HMAC key: the code of the empty message.
    auto fresh = derive_aes_keys(cb(pass), cb(salt), s);
    ASSERT_TRUE(fresh.ok());
    auto code = aes_entry_finish(std::move(fresh->cipher));
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(hex(*code), hex(cb(hmac_sha1(auth_key, "").substr(0, 10))));
  }
}

// An iteration count of 0 is refused with InvalidInput instead of producing output.
TEST(ZipAesKdf, ZeroIterationsAreRefused) {
  std::string out(20, '\0');
  auto r = zipaes::pbkdf2_hmac_sha1(cb("pw"), cb("salt"), 0, mb(out));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), IoKind::InvalidInput);
}

TEST(ZipAesKdf, CiphersFromOneDerivationMatchFreshlyDerivedOnes) {
  // Extraction keys both passes of an entry from one derivation: each cipher must behave exactly like
  // one derived on its own.
  const std::string pass = "one derivation";
  // material->cipher() is called twice in the loop below, and each cipher it returns must start
  // with the counter and MAC untouched, matching the fresh one byte for byte and code for code.
  for (AesStrength s : kStrengths) {
    const std::string salt = testing_support::pseudo_random_bytes(aes_salt_length(s), 11);
    auto material = derive_aes_key_material(cb(pass), cb(salt), s);
    auto fresh = derive_aes_keys(cb(pass), cb(salt), s);
    ASSERT_TRUE(material.ok() && fresh.ok());
    EXPECT_EQ(material->verifier(), fresh->verifier);
    const std::string plain = testing_support::pseudo_random_bytes(1000, 3);
    std::string expected = plain;
    ASSERT_TRUE(aes_entry_encrypt(fresh->cipher, mb(expected)).ok());
    auto expected_code = aes_entry_finish(std::move(fresh->cipher));
    ASSERT_TRUE(expected_code.ok());
    for (int i = 0; i < 2; ++i) {
      auto c = material->cipher();
      ASSERT_TRUE(c.ok());
      std::string data = plain;
      ASSERT_TRUE(aes_entry_encrypt(*c, mb(data)).ok());
      EXPECT_EQ(hex(cb(data)), hex(cb(expected)));
      auto code = aes_entry_finish(std::move(c).value());
      ASSERT_TRUE(code.ok());
      EXPECT_EQ(*code, *expected_code);
    }
  }
}

// Aes256 needs a 16-byte salt, so 12 bytes (the Aes192 length) are refused before any derivation.
TEST(ZipAesKdf, SaltOfTheWrongLengthIsRefused) {
  const std::string salt(12, 's');
  auto d = derive_aes_keys(cb("pw"), cb(salt), AesStrength::Aes256);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().is(ArchiveError::Case::InvalidInput));
}

TEST(ZipAesKdf, LongPassphraseIsHashedFirstAsHmacPrescribes) {
  // A passphrase over 64 bytes enters HMAC as its SHA-1; the same key derives from that digest.
  const std::string pass(100, 'p');
  unsigned char digest[20];
  // The digest is the 20-byte SHA-1 of the 100-byte passphrase, and it is used below as a
  // passphrase of its own.
  EVP_Digest(pass.data(), pass.size(), digest, nullptr, EVP_sha1(), nullptr);
  const std::string salt(16, '\x01');
  auto a = derive_aes_keys(cb(pass), cb(salt), AesStrength::Aes256);
  auto b = derive_aes_keys(ConstBytes(digest, 20), cb(salt), AesStrength::Aes256);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->verifier, b->verifier);
  // Both buffers start identical, so equal ciphertexts show that both derivations gave the same
  // AES key.
  std::string x(100, 'x'), y(100, 'x');
  ASSERT_TRUE(aes_entry_encrypt(a->cipher, mb(x)).ok());
  ASSERT_TRUE(aes_entry_encrypt(b->cipher, mb(y)).ok());
  EXPECT_EQ(x, y);
}

TEST(ZipAesCipher, ChunksOfAnySizeGiveTheSameBytesAndCode) {
  const std::string aes_key(32, 'k'), auth_key(32, 'a');
  const std::string plain = testing_support::pseudo_random_bytes(300000, 3);
  // Each call builds a new cipher and encrypts a copy of plain in pieces: chunk(i) gives the size
  // of the i-th piece, cut down to what is left. It returns the ciphertext and the code.
  auto encrypt_in = [&](const std::function<size_t(size_t)>& chunk) {
    AesEntryCipher c = cipher_from(AesStrength::Aes256, aes_key, auth_key);
    std::string data = plain;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
      size_t n = std::min(chunk(i), data.size() - at);
      EXPECT_TRUE(aes_entry_encrypt(c, mb(data).subspan(at, n)).ok());
      at += n;
    }
    auto code = aes_entry_finish(std::move(c));
    EXPECT_TRUE(code.ok());
    return std::make_pair(data, *code);
  };
  const auto whole = encrypt_in([&](size_t) { return plain.size(); });
  // This guards against an encrypt that leaves the bytes unchanged, which would make the later
  // comparisons pass trivially.
  EXPECT_NE(whole.first, plain);
  // Most of these sizes are not multiples of 16, so the cipher must carry a partly used keystream
  // block across calls. The third gives 1 + (i * 7) % 40: 1, 8, 15, ... then 3 at i = 6.
  const std::function<size_t(size_t)> chunks[] = {
      [](size_t) { return size_t{1}; },
      [](size_t) { return size_t{65536}; },
      [](size_t i) { return size_t{1 + (i * 7) % 40}; },
      [](size_t i) { return i % 2 == 0 ? size_t{15} : size_t{8193}; },
  };
  for (const auto& p : chunks) {
    const auto split = encrypt_in(p);
    EXPECT_EQ(split.first, whole.first);
    EXPECT_EQ(split.second, whole.second);
  }

  // Decrypting in 1-byte and 64 KiB chunks gives the plaintext back and verifies the same code.
  for (size_t chunk : {size_t{1}, size_t{65536}}) {
    AesEntryCipher c = cipher_from(AesStrength::Aes256, aes_key, auth_key);
    std::string data = whole.first;
    for (size_t at = 0; at < data.size(); at += chunk) {
      ASSERT_TRUE(aes_entry_decrypt(c, mb(data).subspan(at, std::min(chunk, data.size() - at))).ok());
    }
    EXPECT_EQ(data, plain);
    // Verifying takes the cipher by move, and afterwards c reports itself unusable.
    EXPECT_TRUE(aes_entry_verify(std::move(c), whole.second));
    EXPECT_FALSE(c.usable());
  }
}

TEST(ZipAesCipher, VerifyRejectsWrongCodesAndLengths) {
  const std::string aes_key(16, 'k'), auth_key(16, 'a');
  std::string data = "some ciphertext";
  AesEntryCipher w = cipher_from(AesStrength::Aes128, aes_key, auth_key);
  ASSERT_TRUE(aes_entry_encrypt(w, mb(data)).ok());
  auto code = aes_entry_finish(std::move(w));
  ASSERT_TRUE(code.ok());

  // The ciphertext is fed only to the MAC, not decrypted, since only the code is under test; each
  // call builds its own cipher.
  auto check = [&](const std::string& ciphertext, ConstBytes c) {
    AesEntryCipher r = cipher_from(AesStrength::Aes128, aes_key, auth_key);
    EXPECT_TRUE(aes_entry_mac_update(r, cb(ciphertext)).ok());
    bool ok = aes_entry_verify(std::move(r), c);
    EXPECT_FALSE(r.usable());
    return ok;
  };
  EXPECT_TRUE(check(data, *code));
  std::string flipped = data;
  flipped[3] ^= 1;
  EXPECT_FALSE(check(flipped, *code));
  auto bad = *code;
  bad[9] ^= 0x80;
  EXPECT_FALSE(check(data, bad));
  // A 9-byte prefix of the right code and the right code with one extra byte both fail, so the
  // code must be exactly 10 bytes long.
  EXPECT_FALSE(check(data, ConstBytes(code->data(), 9)));
  std::vector<uint8_t> eleven(code->begin(), code->end());
  eleven.push_back(0);
  EXPECT_FALSE(check(data, eleven));
}

TEST(ZipAesCipher, EmptyCiphertextHasTheCodeOfTheEmptyMessage) {
  const std::string aes_key(24, 'k'), auth_key(24, 'a');
  const std::string expected = hmac_sha1(auth_key, "").substr(0, 10);
  // The cipher is verified without any data being fed to it.
  EXPECT_TRUE(aes_entry_verify(cipher_from(AesStrength::Aes192, aes_key, auth_key), cb(expected)));
}

TEST(ZipAesCipher, MacUpdateLeavesBytesAndCounterAlone) {
  const std::string aes_key(32, 'k'), auth_key(32, 'a');
  std::string data = testing_support::pseudo_random_bytes(1000, 9);
  const std::string original = data;
  AesEntryCipher a = cipher_from(AesStrength::Aes256, aes_key, auth_key);
  AesEntryCipher b = cipher_from(AesStrength::Aes256, aes_key, auth_key);
  ASSERT_TRUE(aes_entry_mac_update(a, cb(data)).ok());
  EXPECT_EQ(data, original);
  // a's counter has not moved: its keystream still starts at block 0, like b's.
  std::string x(100, '\0'), y(100, '\0');
  ASSERT_TRUE(aes_ctr_apply(a, mb(x)).ok());
  ASSERT_TRUE(aes_ctr_apply(b, mb(y)).ok());
  EXPECT_EQ(x, y);
}

// A moved-from cipher refuses aes_ctr_apply and leaves the buffer as it was; wiping makes the
// cipher unusable, and finish then fails.
TEST(ZipAesCipher, FinishedOrMovedFromCipherRefusesWork) {
  AesEntryCipher c = cipher_from(AesStrength::Aes128, std::string(16, 'k'), std::string(16, 'a'));
  AesEntryCipher moved = std::move(c);
  EXPECT_FALSE(c.usable());
  EXPECT_TRUE(moved.usable());
  std::string x = "abc";
  EXPECT_FALSE(aes_ctr_apply(c, mb(x)).ok());
  EXPECT_EQ(x, "abc");
  wipe_aes_entry_cipher(moved);
  EXPECT_FALSE(moved.usable());
  EXPECT_FALSE(aes_entry_finish(std::move(moved)).ok());
}

namespace {

// Gives the data in small chunks and fails once, at the given call, with the given error kind.
class FlakyReader final : public Reader {
 public:
  // FlakyReader gives the data in pieces of at most chunk bytes and fails exactly once, on call
  // number fail_at.
  FlakyReader(std::string data, int fail_at, size_t chunk) : data_(std::move(data)), fail_at_(fail_at), chunk_(chunk) {}
  IoResult<size_t> read(Bytes buf) override {
    // The failing call counts as a call but moves no data, so the next call goes on from the same
    // position.
    if (++calls_ == fail_at_) return IoError::from_kind(IoKind::Interrupted);
    // Each read is limited by the buffer, the chunk size and the bytes left, and returns 0 once
    // all the data is given.
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t pos() const { return pos_; }

 private:
  std::string data_;
  int fail_at_;
  size_t chunk_;
  size_t pos_ = 0;
  int calls_ = 0;
};

}  // namespace

TEST(ZipAesReader, DecryptsWhatItReadsAndPassesFailuresThroughUntouched) {
  const std::string aes_key(32, 'k'), auth_key(32, 'a');
  const std::string plain = testing_support::pseudo_random_bytes(5000, 11);
  std::string ct = plain;
  AesEntryCipher w = cipher_from(AesStrength::Aes256, aes_key, auth_key);
  ASSERT_TRUE(aes_entry_encrypt(w, mb(ct)).ok());
  auto code = aes_entry_finish(std::move(w));
  ASSERT_TRUE(code.ok());

  // The source holds ciphertext, code and trailing bytes; the reader stops at the ciphertext's end.
  FlakyReader src(ct + std::string(code->begin(), code->end()) + "trailing", 3, 777);
  AesEntryReader r(cipher_from(AesStrength::Aes256, aes_key, auth_key), src, ct.size());
  std::string out;
  std::vector<uint8_t> buf(1000);
  int failures = 0;
  // An error is counted and the read retried; a read of 0 ends the loop. With 777-byte source
  // pieces and a 1000-byte buffer, the third call is the one that fails.
  for (;;) {
    auto n = r.read(Bytes(buf));
    if (!n) {
      EXPECT_EQ(n.error().kind(), IoKind::Interrupted);
      ++failures;
      continue;
    }
    if (*n == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(r.remaining(), 0u);
  // The source position ends exactly at the ciphertext's end, so the reader never asked for the
  // code or the trailing bytes.
  EXPECT_EQ(src.pos(), ct.size());
  // take_cipher hands back the cipher whose MAC has covered every ciphertext byte that was read.
  EXPECT_TRUE(aes_entry_verify(r.take_cipher(), *code));
}
