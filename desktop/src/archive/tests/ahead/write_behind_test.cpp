#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ahead/write_behind.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using ops::detail::kRotationBufferSize;
using ops::detail::WriteBehind;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  const std::string s = testing_support::pseudo_random_bytes(n, 42);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Records what reaches it, on which thread, and fails its write number `fail_at` (from 1) when set.
class RecordingWriter final : public kzq::Writer {
 public:
  kzq::IoResult<size_t> write(kzq::ConstBytes data) override {
    std::lock_guard lock(mutex);
    ++writes;
    if (fail_at && writes == *fail_at) return kzq::IoError::fixed(kzq::IoKind::StorageFull, "the disk is full");
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::this_thread::get_id() != caller) foreign_thread = true;
    // Partial writes, so the writer thread has to finish each buffer.
    const size_t n = std::min<size_t>(data.size(), 100000);
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  kzq::IoResult<void> flush() override {
    std::lock_guard lock(mutex);
    flushed_at = bytes.size();
    return {};
  }

  std::mutex mutex;
  std::vector<uint8_t> bytes;
  size_t writes = 0;
  std::optional<size_t> fail_at;
  std::optional<size_t> flushed_at;
  bool slow = false;
  bool foreign_thread = false;
  std::thread::id caller = std::this_thread::get_id();
};

}  // namespace

TEST(WriteBehind, WritesTheSameBytesInOrderOnItsOwnThread) {
  const std::vector<uint8_t> data = pattern(5 * kRotationBufferSize + 12345);
  RecordingWriter inner;
  {
    WriteBehind out(inner, kRotationBufferSize);
    // Pieces of assorted sizes, one larger than all the buffers together.
    const size_t sizes[] = {1, 79, 65536, 3 * kRotationBufferSize + 7, 1000, 17};
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
      const size_t n = std::min(sizes[i % std::size(sizes)], data.size() - pos);
      ASSERT_TRUE(out.write_all(kzq::ConstBytes(data.data() + pos, n)).ok());
      pos += n;
    }
    ASSERT_TRUE(out.flush().ok());
    // Everything handed over is written before the inner writer is flushed.
    EXPECT_EQ(inner.flushed_at, data.size());
  }
  EXPECT_EQ(inner.bytes, data);
  EXPECT_TRUE(inner.foreign_thread);
}

// The hash sees what the inner writer took, in its order, whether the last buffer is full or not and
// whether the writer thread keeps up or the buffers queue behind a slow disk.
TEST(WriteBehind, HashesTheBytesWrittenInWriteOrder) {
  for (size_t size : {size_t{0}, size_t{1000}, kRotationBufferSize, 4 * kRotationBufferSize + 4321}) {
    for (bool slow : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (slow ? ", slow" : ""));
      const std::vector<uint8_t> data = pattern(size);
      RecordingWriter inner;
      inner.slow = slow;
      ops::detail::Sha256 hash;
      {
        WriteBehind out(inner, kRotationBufferSize, &hash);
        for (size_t pos = 0; pos < data.size(); pos += 70000) {
          ASSERT_TRUE(
              out.write_all(kzq::ConstBytes(data.data() + pos, std::min<size_t>(70000, data.size() - pos))).ok());
        }
        ASSERT_TRUE(out.flush().ok());
      }
      ASSERT_EQ(inner.bytes, data);
      testing_support::MemoryReader written(inner.bytes);
      EXPECT_EQ(hash.finish(), *ops::detail::sha256_stream(written));
    }
  }
}

TEST(WriteBehind, WriteErrorComesBackAtTheNextWriteOrAtFlush) {
  const std::vector<uint8_t> data = pattern(6 * kRotationBufferSize);
  {
    // The failure happens on the writer thread; a later write reports it, with its own kind and text.
    RecordingWriter inner;
    inner.fail_at = 2;
    ops::detail::Sha256 hash;
    WriteBehind out(inner, kRotationBufferSize, &hash);
    std::optional<kzq::IoError> seen;
    for (size_t pos = 0; pos < data.size() && !seen; pos += 4096) {
      auto r = out.write_all(kzq::ConstBytes(data.data() + pos, 4096));
      if (!r) seen = std::move(r).error();
    }
    if (!seen) {
      auto r = out.flush();
      ASSERT_FALSE(r.ok());
      seen = std::move(r).error();
    }
    EXPECT_EQ(seen->kind(), kzq::IoKind::StorageFull);
    EXPECT_EQ(seen->display(), "the disk is full");
    // Whoever asks again is still refused.
    EXPECT_FALSE(out.flush().ok());
  }
  {
    // A failure in the last buffer is reported by flush.
    RecordingWriter inner;
    inner.fail_at = 1;
    WriteBehind out(inner, kRotationBufferSize);
    ASSERT_TRUE(out.write_all(kzq::ConstBytes(data.data(), 1000)).ok());
    auto r = out.flush();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), kzq::IoKind::StorageFull);
    EXPECT_FALSE(inner.flushed_at.has_value());
  }
}

namespace {

void dropped_with_buffers_waiting(bool hashed) {
  const std::vector<uint8_t> data = pattern(3 * kRotationBufferSize);
  RecordingWriter inner;
  inner.slow = true;
  ops::detail::Sha256 hash;
  {
    WriteBehind out(inner, kRotationBufferSize, hashed ? &hash : nullptr);
    ASSERT_TRUE(out.write_all(data).ok());
  }
  size_t writes_after_drop = 0;
  {
    std::lock_guard lock(inner.mutex);
    writes_after_drop = inner.writes;
    EXPECT_LT(inner.bytes.size(), data.size());
    EXPECT_TRUE(std::equal(inner.bytes.begin(), inner.bytes.end(), data.begin()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(inner.mutex);
  EXPECT_EQ(inner.writes, writes_after_drop);
}

}  // namespace

TEST(WriteBehind, DroppedWithoutFlushStopsItsThread) {
  // A cancelled run drops the writer with buffers still waiting: the thread finishes its current
  // write, leaves the rest and is joined; nothing reaches the inner writer afterwards.
  // With a hash, its thread is stopped and joined too.
  for (bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "not hashed");
    dropped_with_buffers_waiting(hashed);
  }
}
