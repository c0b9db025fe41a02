// The key derivation that a stop ends at once, however much work the header asks for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kzq/control.hpp"
#include "kzq/kzq1.hpp"
#include "kzq1_test_util.hpp"

namespace {

using namespace kzq;
using kzq_test::bytes_of;
using Clock = std::chrono::steady_clock;

const std::array<uint8_t, kKzq1SaltSize> kSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The keys it derives are those of the plain derivation, which proves the passphrase the same way.
TEST(StoppableKeys, SameKeysAsThePlainDerivation) {
  const Kzq1Params cheap{64, 2, 2, 4096};
  std::atomic<uint8_t> cancel{0};
  Control control;
  control.cancel = &cancel;
  auto plain = derive_keys(bytes_of("a passphrase"), kSalt, cheap);
  auto stoppable = derive_keys(bytes_of("a passphrase"), kSalt, cheap, control);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(stoppable) << stoppable.error().message();
  EXPECT_EQ(std::vector<uint8_t>(plain->header_mac_key.bytes().begin(), plain->header_mac_key.bytes().end()),
            std::vector<uint8_t>(stoppable->header_mac_key.bytes().begin(), stoppable->header_mac_key.bytes().end()));
  // Refusals are the same too.
  auto refused = derive_keys(bytes_of("a passphrase"), kSalt, Kzq1Params{4, 1, 1, 4096}, control);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ArchiveError::Case::Unsupported)) << refused.error().message();
}

// 256 MiB over 64 passes takes tens of seconds; a stop asked for after a moment, or before the start,
// ends the call at once.
TEST(StoppableKeys, AStopEndsItAtOnce) {
  const Kzq1Params costly{262144, 64, 1, 1048576};
  struct Case {
    const char* name;
    bool stopped_before;
  };
  for (const Case c : {Case{"stopped while at work", false}, Case{"stopped before", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<uint8_t> cancel{c.stopped_before ? uint8_t{1} : uint8_t{0}};
    Control control;
    control.cancel = &cancel;
    Clock::time_point asked = Clock::now();
    std::thread stopper([&] {
      if (c.stopped_before) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      asked = Clock::now();
      cancel.store(1);
    });
    auto keys = derive_keys(bytes_of("a passphrase"), kSalt, costly, control);
    const auto answered = Clock::now();
    stopper.join();
    ASSERT_FALSE(keys);
    EXPECT_TRUE(keys.error().is(ArchiveError::Case::Cancelled)) << keys.error().message();
    // A safeguard far below the derivation's own time, not a measurement.
    EXPECT_LT(answered - asked, std::chrono::seconds(5));
  }
}

}  // namespace
