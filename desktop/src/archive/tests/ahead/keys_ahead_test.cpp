// Keys derived ahead on worker threads: results in order and within the depth, items given up when
// the caller moves on, and keys that are the ones a derivation in place gives.
#include "ahead/keys_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using ops::WorkAhead;

// Views the string's bytes without copying, for passphrases.
kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// What a cipher from the material makes of a fixed text: equal for equal keys.
std::string sealed_by(const kzq::AesKeyMaterial& material) {
  // Encrypts 100 'x' bytes in place, then appends the finishing code and the first verifier byte,
  // so keys that differ in either cipher or verifier give different strings.
  auto cipher = material.cipher();
  EXPECT_TRUE(cipher.ok());
  std::string text(100, 'x');
  kzq::Bytes buffer(reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(kzq::aes_entry_encrypt(*cipher, buffer).ok());
  auto code = kzq::aes_entry_finish(std::move(*cipher));
  EXPECT_TRUE(code.ok());
  return text + std::string(code->begin(), code->end()) + std::string(1, static_cast<char>(material.verifier()[0]));
}

TEST(WorkAhead, InOrderWithinItsDepthAndGivingUpWhatIsPassed) {
  std::atomic<size_t> highest{0};
  // The worker records the highest index it was asked for; the last argument, 8, is the depth the
  // loop checks against.
  WorkAhead<size_t> work(
      [&](size_t i) -> kzq::ArchiveResult<size_t> {
        // compare_exchange_weak reloads seen on failure, so the loop retries until i is stored or
        // a higher index is already there.
        for (size_t seen = highest.load(); i > seen && !highest.compare_exchange_weak(seen, i);) {
        }
        // Item 7 fails, to show an error comes back in its own place and later items still arrive.
        if (i == 7) return kzq::ArchiveError::invalid_input("seven");
        return i * 10;
      },
      100, 4, 8);
  for (size_t i = 0; i < 50; ++i) {
    auto got = work.take(i);
    ASSERT_TRUE(got);
    if (i == 7) {
      ASSERT_FALSE(got->ok());
      EXPECT_EQ(got->error().text(), "seven");
      continue;
    }
    ASSERT_TRUE(got->ok());
    EXPECT_EQ(**got, i * 10);
    EXPECT_LE(highest.load(), i + 8) << "started more than the depth ahead";
  }
  // Moving on gives up the items between; going back or past the end gets nothing.
  auto skipped = work.take(70);
  // Taking 70 after 49 skips items 50 to 69 and still returns 70 times 10.
  ASSERT_TRUE(skipped && skipped->ok());
  EXPECT_EQ(**skipped, 700u);
  // 60 was passed over and 100 is past the last index, 99, so neither gives anything; 99 still
  // does.
  EXPECT_FALSE(work.take(60));
  EXPECT_FALSE(work.take(100));
  EXPECT_TRUE(work.take(99));
}

// The store starts at its depth, grows with what the caller has taken and stops at its most.
TEST(WorkAhead, DepthGrowsWithWhatIsTakenUpToItsMost) {
  std::atomic<size_t> highest{0};
  // The last two arguments are the starting depth 4 and the most 32, the values the bound below
  // uses.
  WorkAhead<size_t> work(
      [&](size_t i) -> kzq::ArchiveResult<size_t> {
        for (size_t seen = highest.load(); i > seen && !highest.compare_exchange_weak(seen, i);) {
        }
        return i;
      },
      1000, 3, 4, 32);
  ASSERT_TRUE(work.take(0));
  for (size_t i = 1; i < 200; ++i) {
    // With i items taken the depth is i held between 4 and 32: after 1 taken, 4; after 10, 10;
    // after 40, 32; so highest may reach index i - 1 plus that.
    const size_t allowed = std::min<size_t>(32, std::max<size_t>(4, i));
    EXPECT_LE(highest.load(), i - 1 + allowed) << "started past the depth after " << i << " taken";
    ASSERT_TRUE(work.take(i));
  }
  // Once the caller has taken enough, the workers fill the whole store.
  for (int n = 0; n < 60000 && highest.load() < 199 + 32; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The last taken index, 199, plus the most, 32.
  EXPECT_EQ(highest.load(), 199u + 32u);
}

TEST(WorkAhead, TryTakeLeavesAnItemThatIsNotReadyYet) {
  std::atomic<bool> go{false};
  // Every item blocks until go is set, so none can be ready before.
  WorkAhead<size_t> work(
      [&](size_t i) -> kzq::ArchiveResult<size_t> {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return i;
      },
      10, 2, 4);
  // try_take returns nothing for an unfinished item instead of waiting.
  EXPECT_FALSE(work.try_take(0));
  go = true;
  std::optional<kzq::ArchiveResult<size_t>> got;
  for (int n = 0; n < 60000 && !got; ++n) {
    got = work.try_take(0);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(**got, 0u);
  auto next = work.take(1);
  ASSERT_TRUE(next && next->ok());
  EXPECT_EQ(**next, 1u);
  // After item 1 is taken, item 0 lies behind and gives nothing.
  EXPECT_FALSE(work.try_take(0));
}

TEST(WorkAhead, DroppedWhileItsWorkersAreBusy) {
  std::atomic<int> made{0};
  {
    // Each item takes 20 ms; the store is dropped right after its first take, and the bound 17
    // allows that item plus a depth of 16.
    WorkAhead<int> work(
        [&](size_t) -> kzq::ArchiveResult<int> {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return ++made;
        },
        1000, 4, 16);
    ASSERT_TRUE(work.take(0));
  }
  // The workers stopped at the next item: no more than the depth was ever started.
  EXPECT_LE(made.load(), 17);
}

TEST(AesKeysAhead, FreshSaltsWhoseKeysMatchADerivationInPlace) {
  const std::string pass = "correct horse battery staple";
  ops::AesKeysAhead supply(bytes_of(pass), kzq::AesStrength::Aes256);
  // A set of salts catches any salt given twice.
  std::set<std::array<uint8_t, kzq::kAesMaxSaltLength>> salts;
  for (int i = 0; i < 20; ++i) {
    auto keys = supply.next();
    ASSERT_TRUE(keys.ok());
    EXPECT_TRUE(salts.insert(keys->salt).second) << "a salt came twice";
    // The same passphrase and salt derived directly must seal the fixed text identically.
    auto in_place = kzq::derive_aes_key_material(bytes_of(pass), kzq::ConstBytes(keys->salt), kzq::AesStrength::Aes256);
    ASSERT_TRUE(in_place.ok());
    EXPECT_EQ(sealed_by(keys->material), sealed_by(*in_place));
  }
}

TEST(AesKeysLookupAhead, AnswersOnlyForThePlannedEntryStrengthAndSalt) {
  const std::string pass = "correct horse battery staple";
  using Planned = kzq::AesKeyLookup::Planned;
  std::vector<Planned> plan;
  // Plans entries 2, 5, 6 and 9, each salt filled with its index byte, entry 6 at Aes128.
  for (uint64_t index : {2u, 5u, 6u, 9u}) {
    Planned p;
    p.index = index;
    p.strength = index == 6 ? kzq::AesStrength::Aes128 : kzq::AesStrength::Aes256;
    p.salt.fill(static_cast<uint8_t>(index));
    plan.push_back(p);
  }
  ops::AesKeysLookupAhead lookup(bytes_of(pass));
  // Cuts a planned salt to the length its strength uses.
  auto salt_of = [&](size_t i) { return kzq::ConstBytes(plan[i].salt).first(kzq::aes_salt_length(plan[i].strength)); };
  EXPECT_FALSE(lookup.take(2, kzq::AesStrength::Aes256, salt_of(0))) << "answered before any plan";
  lookup.plan(plan);

  auto first = lookup.take(2, kzq::AesStrength::Aes256, salt_of(0));
  ASSERT_TRUE(first && first->ok());
  auto in_place = kzq::derive_aes_key_material(bytes_of(pass), salt_of(0), kzq::AesStrength::Aes256);
  EXPECT_EQ(sealed_by(**first), sealed_by(*in_place));

  std::array<uint8_t, kzq::kAesMaxSaltLength> changed = plan[1].salt;
  changed[3] ^= 1;
  // One flipped bit in entry 5's salt gets no key.
  EXPECT_FALSE(lookup.take(5, kzq::AesStrength::Aes256, kzq::ConstBytes(changed))) << "a salt that changed";
  EXPECT_FALSE(lookup.take(3, kzq::AesStrength::Aes256, salt_of(0))) << "an entry not planned";
  EXPECT_FALSE(lookup.take(6, kzq::AesStrength::Aes256, salt_of(2))) << "another strength";
  auto small = lookup.take(6, kzq::AesStrength::Aes128, salt_of(2));
  ASSERT_TRUE(small && small->ok());
  EXPECT_EQ((*small)->strength(), kzq::AesStrength::Aes128);
  auto last = lookup.take(9, kzq::AesStrength::Aes256, salt_of(3));
  ASSERT_TRUE(last && last->ok());
  // A planned key is handed out only once.
  EXPECT_FALSE(lookup.take(2, kzq::AesStrength::Aes256, salt_of(0))) << "taken already";
}

}  // namespace
