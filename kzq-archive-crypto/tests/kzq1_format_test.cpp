/*
 * Checks the fixed parts of KZQ1. These are the key derivation primitives against known outputs,
 * the 79-byte header layout and the order of its validation, the per-chunk nonce, the argument
 * checks of start_kzq1, and how a reader classifies tampered or short headers. Helpers convert
 * between hex and bytes so expected values read as hex, and header_with builds serialized headers
 * with chosen parameters. Reader-side header errors appear as Unsupported or Damaged and
 * writer-side ones as InvalidInput. A header altered within bounds surfaces as WrongPassphrase.
 */
#include <gtest/gtest.h>

#include "kzq/kzq1.hpp"
#include "kzq1/kdf.hpp"
#include "kzq1_test_util.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using namespace kzq;
using kzq_test::bytes_of;

namespace {

// Reads two hex digits at a time; a trailing odd digit is dropped and no other validation is done.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower-case, high nibble first, so results compare directly with the hex literals in the tests.
std::string hex(ConstBytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Only the parameters are set; every other field keeps Kzq1Header's defaults.
Kzq1HeaderBytes header_with(Kzq1Params p) {
  Kzq1Header h;
  h.params = p;
  return h.to_bytes();
}

}  // namespace

TEST(Kzq1Keys, HkdfRfc5869) {
  struct Case {
    std::string ikm, salt, info, okm;
  };
  Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (auto& c : cases) {
    // Empty hex strings give empty salt and info, so the second case runs HKDF with neither.
    auto ikm = unhex(c.ikm), salt = unhex(c.salt), info = unhex(c.info);
    // The output length comes from the expected hex: 84 digits ask for 42 bytes.
    std::vector<uint8_t> out(c.okm.size() / 2);
    ASSERT_TRUE(hkdf_sha256(ikm, salt, info, out));
    EXPECT_EQ(hex(out), c.okm);
  }
}

TEST(Kzq1Keys, Argon2idMatchesTheReferenceTool) {
  // Same inputs as `echo -n password | argon2 0123456789abcdef -id -t 3 -k 64 -p 4 -l 32 -r`.
  const std::string expected = "82199d30c09d8a58300e9bd251d5ddf239576e537d5b09718279b23569d2a6e7";
  std::string salt = "0123456789abcdef";
  std::vector<uint8_t> out(32);
  // Memory KiB, passes, lanes, chunk size, matching -k 64, -t 3 and -p 4; -l 32 matches the
  // 32-byte output.
  ASSERT_TRUE(argon2id_raw(bytes_of("password"), bytes_of(salt), {64, 3, 4, 1024}, out));
  EXPECT_EQ(hex(out), expected);
  // The command-line cross-check runs only where an argon2 program is found; the pinned hex is
  // checked either way.
  if (testing_support::have_program("argon2")) {
    auto r =
        testing_support::run({"argon2", salt, "-id", "-t", "3", "-k", "64", "-p", "4", "-l", "32", "-r"}, "password");
    // With -r the tool prints raw hex followed by a newline.
    EXPECT_EQ(r.out, expected + "\n");
  }
}

TEST(Kzq1Keys, Argon2RefusalIsUnsupported) {
  std::vector<uint8_t> out(32);
  // The 5-byte salt is refused during derivation, and the refusal's text comes back after a fixed
  // "Argon2id parameters: " prefix.
  auto r = argon2id_raw(bytes_of("pw"), bytes_of("short"), {64, 1, 1, 64}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Argon2id parameters: Salt is too short");
}

TEST(Kzq1Header, BoundsFirstFailureWins) {
  struct Case {
    Kzq1Params p;
    const char* text;  // nullptr: accepted
  };
  // Lanes are checked first, then iterations, then memory, then chunk size, so each all-zero row
  // reports the first field still out of range. The memory floor scales with lanes: 4 lanes need
  // 32 KiB, so 31 fails and 32 passes.
  Case cases[] = {
      {{64, 1, 0, 64}, "Argon2id lanes must be 1 to 16, not 0"},
      {{256, 1, 17, 64}, "Argon2id lanes must be 1 to 16, not 17"},
      {{64, 65, 1, 64}, "Argon2id iterations must be 1 to 64, not 65"},
      {{31, 1, 4, 64}, "Argon2id memory must be 8 x lanes to 1048576 KiB, not 31"},
      {{32, 1, 4, 64}, nullptr},
      {{1048577, 1, 4, 64}, "Argon2id memory must be 8 x lanes to 1048576 KiB, not 1048577"},
      {{64, 1, 1, 15}, "chunk size must be 16 to 16777216 bytes, not 15"},
      {{64, 1, 1, 16}, nullptr},
      {{64, 1, 1, 16777216}, nullptr},
      {{64, 1, 1, 16777217}, "chunk size must be 16 to 16777216 bytes, not 16777217"},
      {{0, 0, 0, 0}, "Argon2id lanes must be 1 to 16, not 0"},
      {{0, 0, 1, 0}, "Argon2id iterations must be 1 to 64, not 0"},
      {{0, 1, 1, 0}, "Argon2id memory must be 8 x lanes to 1048576 KiB, not 0"},
  };
  for (auto& c : cases) {
    auto problem = kzq1_bounds_problem(c.p);
    auto checked = check_kzq1_header(header_with(c.p));
    if (c.text == nullptr) {
      // The streamed *problem is evaluated only when the expectation fails, that is, only when
      // problem holds a value.
      EXPECT_FALSE(problem) << *problem;
      EXPECT_TRUE(checked);
    } else {
      ASSERT_TRUE(problem) << c.text;
      EXPECT_EQ(*problem, c.text);
      ASSERT_FALSE(checked);
      // check_kzq1_header wraps the same text as Unsupported.
      EXPECT_EQ(checked.error().variant_name(), "Unsupported(\"" + std::string(c.text) + "\")");
    }
  }
}

// Every identity byte of the header against values other than the one known: the key derivation
// (byte 5) and cipher (byte 6) identifiers, the reserved byte, the version and the magic. Each is
// refused with its own text, before the (here out of range) parameters are looked at.
TEST(Kzq1Header, IdentityBytesTable) {
  const std::string unknown = "a KZQ1 algorithm identifier is not one this reader knows";
  const struct {
    size_t at;
    uint8_t value;
    std::string text;
  } cases[] = {
      {5, 0, unknown},
      {5, 2, unknown},
      {5, 0xFF, unknown},
      {6, 0, unknown},
      {6, 2, unknown},
      {6, 0xFF, unknown},
      {7, 1, unknown},
      {7, 0xFF, unknown},
      {4, 0, "KZQ1 version 0 (this reader reads version 1)"},
      {4, 2, "KZQ1 version 2 (this reader reads version 1)"},
      {0, 'X', "not a KZQ1 file"},
      {3, 'z', "not a KZQ1 file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + "=" + std::to_string(c.value));
    // All-zero parameters are out of range, so getting an identity error shows the identity byte
    // was checked before the bounds.
    auto b = header_with({0, 0, 0, 0});
    b[c.at] = c.value;
    auto checked = check_kzq1_header(b);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), c.text);
  }
  auto known = header_with({64, 1, 1, 64});
  EXPECT_TRUE(check_kzq1_header(known));
}

TEST(Kzq1Header, IdentityChecksComeBeforeBounds) {
  auto b = header_with({0, 0, 0, 0});
  b[4] = 2;
  EXPECT_EQ(check_kzq1_header(b).error().text(), "KZQ1 version 2 (this reader reads version 1)");
  b[4] = 1;
  b[7] = 1;
  EXPECT_EQ(check_kzq1_header(b).error().text(), "a KZQ1 algorithm identifier is not one this reader knows");
  // b[7] is still 1 here, so the magic is checked before the identifiers.
  b[0] = 'X';
  EXPECT_EQ(check_kzq1_header(b).error().text(), "not a KZQ1 file");
}

TEST(Kzq1Header, LayoutIsLittleEndianAt79Bytes) {
  Kzq1Header h;
  // Distinct byte values in memory_kib make the little-endian order visible in the output.
  h.params = {0x00010203, 3, 4, 0x00100000};
  h.salt.fill(0xAA);
  h.nonce_prefix.fill(0xBB);
  h.mac.fill(0xCC);
  auto b = h.to_bytes();
  // Eight identity bytes, then memory, iterations, lanes and chunk size as 4-byte little-endian
  // fields.
  EXPECT_EQ(hex(ConstBytes(b.data(), 24)),
            "4b5a515a01010100"
            "03020100"
            "03000000"
            "04000000"
            "00001000");
  // Salt spans bytes 24 to 39, nonce prefix 40 to 46 and MAC 47 to 78, 79 bytes in all.
  EXPECT_EQ(b[24], 0xAA);
  EXPECT_EQ(b[39], 0xAA);
  EXPECT_EQ(b[40], 0xBB);
  EXPECT_EQ(b[46], 0xBB);
  EXPECT_EQ(b[47], 0xCC);
  EXPECT_EQ(b[78], 0xCC);
  auto back = check_kzq1_header(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params.memory_kib, 0x00010203u);
  EXPECT_EQ(back->mac, h.mac);
}

TEST(Kzq1Header, ChunkNonce) {
  std::array<uint8_t, 7> prefix{1, 2, 3, 4, 5, 6, 7};
  // A 12-byte nonce: the 7-byte prefix, the chunk index as 4 bytes big-endian (258 gives 00 00 01
  // 02), then one final-flag byte.
  EXPECT_EQ(hex(chunk_nonce(prefix, 258, false)),
            "01020304050607"
            "0000010200");
  EXPECT_EQ(hex(chunk_nonce(prefix, 0, true)),
            "01020304050607"
            "0000000001");
}

TEST(Kzq1Start, ChecksInOrderThenWritesHeader) {
  testing_support::MemoryWriter out;
  struct Case {
    Kzq1Params p;
    std::string pass;
    const char* debug;
  };
  // Bounds come first, then the writer's floor, then the passphrase. The first row has an empty
  // passphrase yet reports its lanes, and the floor rows fail on 65535 KiB or on 2 passes.
  Case cases[] = {
      {{65536, 3, 0, 1048576}, "", "InvalidInput(\"Argon2id lanes must be 1 to 16, not 0\")"},
      {{65535, 3, 4, 1048576},
       "",
       "InvalidInput(\"Argon2id costs are below the writer's floor of 65536 KiB and 3 passes (got 65535 KiB, 3 "
       "passes)\")"},
      {{65536, 2, 4, 1048576},
       "pw",
       "InvalidInput(\"Argon2id costs are below the writer's floor of 65536 KiB and 3 passes (got 65536 KiB, 2 "
       "passes)\")"},
      {kKzq1WriteParams, "", "InvalidInput(\"the passphrase is empty\")"},
  };
  for (auto& c : cases) {
    auto w = start_kzq1(out, bytes_of(c.pass), c.p);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().variant_name(), c.debug);
  }
  // No failed start leaves any bytes in the sink.
  EXPECT_TRUE(out.data.empty());
  {
    auto w = start_kzq1(out, bytes_of("pw"), kKzq1WriteParams);
    ASSERT_TRUE(w);
    // Sealing a final chunk with no payload gives the smallest container.
    ASSERT_TRUE(seal_chunk(*w, true));
  }
  EXPECT_EQ(out.data.size(), 95u);  // header and one empty final chunk
  EXPECT_EQ(kzq_test::open_all(out.data, "pw"), "");
  // A passphrase differing only in letter case derives different keys and is refused.
  EXPECT_EQ(kzq_test::open_all(out.data, "pW"), "!WrongPassphrase");
}

TEST(Kzq1Open, HeaderTampersReadAsWrongPassphrase) {
  std::string good = kzq_test::make_container("hello");
  ASSERT_EQ(kzq_test::open_all(good), "hello");
  // salt, nonce prefix, a parameter within bounds, MAC bytes
  for (size_t offset : {24u, 39u, 40u, 46u, 12u, 47u, 78u}) {
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 2);
    EXPECT_EQ(kzq_test::open_all(bad), "!WrongPassphrase") << offset;
  }
}

TEST(Kzq1Open, ShortFiles) {
  std::string good = kzq_test::make_container("hello");
  // Three bytes are too few to hold the magic and read as not a KZQ1 file rather than as damaged.
  EXPECT_EQ(kzq_test::open_all(good.substr(0, 3)), "!Unsupported(\"not a KZQ1 file\")");
  EXPECT_EQ(kzq_test::open_all(""), "!Unsupported(\"not a KZQ1 file\")");
  // 50 bytes carry a valid magic but end before the header does, so the file counts as damaged.
  EXPECT_EQ(kzq_test::open_all(good.substr(0, 50)), "!Damaged(\"the header is cut short\")");
  // Another format's four leading bytes are refused by the magic check.
  EXPECT_EQ(kzq_test::open_all("PK\x03\x04" + good.substr(4)), "!Unsupported(\"not a KZQ1 file\")");
}
