/*
 * Tests passphrase generation. The embedded wordlist is pinned by size and SHA-256 and checked for
 * shape. generate_passphrase is driven both by the system random source and by QueuedRandom, which
 * feeds chosen 32-bit values so that word and character picks and the redraws at the rejection
 * limit can be traced exactly. Further cases check count limits, that a bad count draws nothing,
 * that a failing source's error comes back unchanged, and chi-square tests of uniform output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <openssl/sha.h>
#include <set>
#include <string>
#include <vector>

#include "kzq/control.hpp"
#include "kzq/passphrase.hpp"
#include "passphrase/draw.hpp"

using namespace kzq;

namespace {

// Splits on newlines; text after the last newline would be lost, which the wordlist test rules out
// by requiring a trailing newline.
std::vector<std::string> wordlist() {
  std::vector<std::string> words;
  std::string_view text = passphrase_wordlist();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      words.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Hands out queued 32-bit values (little-endian), one per 4-byte request, and counts the requests.
struct QueuedRandom {
  std::deque<uint32_t> values;
  int calls = 0;
  std::vector<size_t> sizes;
  RandomSource source() {
    return [this](Bytes buf) -> ArchiveResult<void> {
      ++calls;
      sizes.push_back(buf.size());
      // Running dry fails the draw rather than repeating values, so a case that queues too few
      // values fails instead of passing by chance.
      if (values.empty()) return ArchiveError::invalid_input("the test ran out of random values");
      uint32_t v = values.front();
      values.pop_front();
      // Bytes of v in little-endian order, repeating every 4 bytes, so a 4-byte request receives v
      // exactly.
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(v >> (8 * (i % 4)));
      return {};
    };
  }
};

// Copies the secret into a plain string so it can be compared.
std::string text(const SecretBytes& s) { return std::string(s.view()); }

}  // namespace

TEST(PassphraseWordlist, IsTheEffLargeWordlist) {
  std::string_view all = passphrase_wordlist();
  ASSERT_EQ(all.size(), 62144u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(all.data()), all.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static const char* d = "0123456789abcdef";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  EXPECT_EQ(hex, "6d557f0693958fb5e650b68b5bee585eb82cf4da32965505c789e924743bc522");
  EXPECT_EQ(all.back(), '\n');

  auto words = wordlist();
  ASSERT_EQ(words.size(), 7776u);
  EXPECT_EQ(words.front(), "abacus");
  EXPECT_EQ(words.back(), "zoom");
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // On a sorted list any duplicate must sit next to its twin, so this finds every duplicate.
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << "a word is listed twice";
  std::vector<std::string> hyphenated;
  for (const auto& w : words) {
    EXPECT_GE(w.size(), 3u) << w;
    EXPECT_LE(w.size(), 9u) << w;
    for (char c : w) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << w;
    if (w.find('-') != std::string::npos) hyphenated.push_back(w);
  }
  EXPECT_EQ(hyphenated, (std::vector<std::string>{"drop-down", "felt-tip", "t-shirt", "yo-yo"}));
}

TEST(GeneratePassphrase, SevenWordsFromTheList) {
  auto words = wordlist();
  std::set<std::string> known(words.begin(), words.end());
  for (int round = 0; round < 20; ++round) {
    auto p = generate_passphrase(PassphraseMode::Words, 7);
    ASSERT_TRUE(p) << p.error().message();
    std::string s = text(*p);
    // Seven words of 3 to 9 letters with six hyphens give 27 to 69 characters.
    EXPECT_GE(s.size(), 27u);
    EXPECT_LE(s.size(), 69u);
    EXPECT_EQ(p->capacity(), 70u) << "the result was built in the storage reserved for it";
    // Read the passphrase back as seven list words; the hyphenated words make the split ambiguous, so
    // every way of reading it is tried.
    std::function<bool(size_t, int)> readable = [&](size_t pos, int left) -> bool {
      // Using up the seven words before reaching the end fails this path.
      if (left == 0) return false;
      for (size_t end = pos + 1; end <= s.size(); ++end) {
        if (end != s.size() && s[end] != '-') continue;
        if (!known.count(s.substr(pos, end - pos))) continue;
        // A piece that ends the string counts only as the last of the seven; otherwise the rest is
        // read with one word fewer, so a hyphenated word is tried both whole and split.
        if (end == s.size() ? left == 1 : readable(end + 1, left - 1)) return true;
      }
      return false;
    };
    EXPECT_TRUE(readable(0, 7)) << s;
  }
}

TEST(GeneratePassphrase, InjectedValuesPickWordsAndRejectAtTheLimit) {
  auto words = wordlist();
  // Equals 4294967295 minus 4294967295 mod 7776 (2559); values at or above it are redrawn so the
  // rest map evenly onto the 7776 words.
  EXPECT_EQ(detail::rejection_limit(7776), 4294964736u);
  QueuedRandom r;
  // The first word: 4,294,964,736 is the limit itself and is drawn again; 4,294,964,735 is the last word.
  const uint32_t drop_down = static_cast<uint32_t>(std::find(words.begin(), words.end(), "drop-down") - words.begin());
  // Traced: the first two values are redrawn, and 4294964735 mod 7776 is 7775, giving zoom. 0 and
  // 7776 give abacus, 1 gives the second word, and the last value gives drop-down, whose own
  // hyphen adds to the separators.
  r.values = {4294964736u, 4294967295u, 4294964735u, 0, 1, 7776, 7776 * 3 + drop_down};
  auto p = generate_passphrase(PassphraseMode::Words, 5, r.source());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(text(*p), "zoom-abacus-" + words[1] + "-abacus-drop-down");
  EXPECT_EQ(r.calls, 7);
  EXPECT_EQ(r.sizes, std::vector<size_t>(7, 4));
}

TEST(GeneratePassphrase, InjectedValuesPickCharactersAndRejectAtTheLimit) {
  // Here 4294967295 mod 32 is 31, so the limit is 4294967264 and the top 32 values are redrawn.
  EXPECT_EQ(detail::rejection_limit(32), 4294967264u);
  QueuedRandom r;
  // Every value from 4,294,967,264 to 4,294,967,295 is rejected; 4,294,967,263 is the symbol 9.
  for (uint32_t v = 4294967264u; v != 0; ++v) r.values.push_back(v);
  r.values.push_back(4294967263u);
  // v × 33 mod 32 equals v, so these pick symbols 0 to 11; the expected "abcdefghijkm" shows the
  // alphabet has no l.
  for (uint32_t v = 0; v < 12; ++v) r.values.push_back(v * 33);
  auto p = generate_passphrase(PassphraseMode::Characters, 13, r.source());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(text(*p), "9abcdefghijkm");
  // 32 redrawn values plus one draw per character.
  EXPECT_EQ(r.calls, 32 + 13);
  EXPECT_EQ(p->capacity(), 13u);
}

TEST(GeneratePassphrase, CountLimits) {
  struct Case {
    PassphraseMode mode;
    size_t count;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {PassphraseMode::Words, 0, "a generated passphrase has 5 to 64 words, not 0"},
      {PassphraseMode::Words, 4, "a generated passphrase has 5 to 64 words, not 4"},
      {PassphraseMode::Words, 5, nullptr},
      {PassphraseMode::Words, 64, nullptr},
      {PassphraseMode::Words, 65, "a generated passphrase has 5 to 64 words, not 65"},
      {PassphraseMode::Characters, 12, "a generated passphrase has 13 to 256 characters, not 12"},
      {PassphraseMode::Characters, 13, nullptr},
      {PassphraseMode::Characters, 256, nullptr},
      {PassphraseMode::Characters, 257, "a generated passphrase has 13 to 256 characters, not 257"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + std::to_string(c.count));
    QueuedRandom r;
    // Every value is below 7776 and so under both limits; nothing is redrawn, and each accepted
    // case uses exactly count draws.
    for (size_t i = 0; i < c.count; ++i) r.values.push_back(static_cast<uint32_t>(i * 2654435761u % 7776));
    auto p = generate_passphrase(c.mode, c.count, r.source());
    if (c.error) {
      ASSERT_FALSE(p);
      EXPECT_TRUE(p.error().is(ArchiveError::Case::InvalidInput));
      EXPECT_EQ(p.error().text(), c.error);
      EXPECT_EQ(r.calls, 0) << "nothing is drawn before the count is checked";
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(r.calls, static_cast<int>(c.count));
      if (c.mode == PassphraseMode::Characters) {
        EXPECT_EQ(p->size(), c.count);
      } else {
        // count words add count − 1 separators, plus one more for each hyphenated word drawn,
        // hence at least.
        EXPECT_GE(static_cast<size_t>(std::count(p->view().begin(), p->view().end(), '-')), c.count - 1);
      }
    }
  }
}

TEST(GeneratePassphrase, CharactersUseOnlyTheAlphabet) {
  // Without a source argument the system source is used.
  auto p = generate_passphrase(PassphraseMode::Characters, 256);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->size(), 256u);
  for (char c : p->view()) {
    EXPECT_NE(kPassphraseAlphabet.find(c), std::string_view::npos) << c;
    EXPECT_TRUE(c != 'l' && c != 'o' && c != '0' && c != '1') << c;
  }
}

TEST(GeneratePassphrase, RandomSourceFailureComesBack) {
  int calls = 0;
  RandomSource failing = [&](Bytes) -> ArchiveResult<void> {
    // The third request fails; both counts need more than three draws, so the error arrives
    // mid-generation and no passphrase may come back.
    if (++calls == 3) return ArchiveError::io(IoError::fixed(IoKind::Other, "unexpected situation"));
    return {};
  };
  for (auto mode : {PassphraseMode::Words, PassphraseMode::Characters}) {
    calls = 0;
    auto p = generate_passphrase(mode, mode == PassphraseMode::Words ? 7 : 20, failing);
    ASSERT_FALSE(p);
    ASSERT_TRUE(p.error().is(ArchiveError::Case::Io));
    EXPECT_EQ(p.error().io_error().kind(), IoKind::Other);
    EXPECT_EQ(p.error().io_error().display(), "unexpected situation");
  }
}

// Chi-square over many draws from the system source. The thresholds sit many standard deviations above
// the expected value (the degrees of freedom), so a fair source essentially never fails them while a
// bias of a few per cent in any symbol does.
TEST(GeneratePassphrase, CharactersAreUniform) {
  std::map<char, uint64_t> counts;
  const size_t rounds = 2500;
  for (size_t i = 0; i < rounds; ++i) {
    auto p = generate_passphrase(PassphraseMode::Characters, 128);
    ASSERT_TRUE(p);
    for (char c : p->view()) ++counts[c];
  }
  // All 32 symbols must appear, or the statistic below would skip a symbol.
  ASSERT_EQ(counts.size(), 32u);
  // 2500 × 128 = 320000 symbols over 32 gives 10000 expected per symbol.
  const double expected = rounds * 128.0 / 32;
  double chi2 = 0;
  for (auto [c, n] : counts) chi2 += (n - expected) * (n - expected) / expected;
  // 31 degrees of freedom: mean 31, standard deviation about 7.9.
  EXPECT_LT(chi2, 100.0);
}

TEST(GeneratePassphrase, WordIndexesAreUniform) {
  const uint32_t n = 7776;
  const uint64_t per_word = 40;
  std::vector<uint64_t> counts(n);
  RandomSource system = random_fill;
  // 7776 × 40 = 311040 draws, so 40 are expected per index.
  for (uint64_t i = 0; i < n * per_word; ++i) {
    // Calls draw_index directly with the system source, without building any passphrase.
    auto index = detail::draw_index(n, system);
    ASSERT_TRUE(index);
    ASSERT_LT(*index, n);
    ++counts[*index];
  }
  double chi2 = 0;
  // The bound checked next allows 8 standard deviations above the mean.
  for (uint64_t c : counts) chi2 += (c - double(per_word)) * (c - double(per_word)) / per_word;
  // 7,775 degrees of freedom: mean 7,775, standard deviation about 125.
  EXPECT_LT(chi2, 7775 + 8 * 125);
}
