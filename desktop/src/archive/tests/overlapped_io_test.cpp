#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "overlapped_io.hpp"
#include "test_support.hpp"

using ops::detail::kOverlapBufferSize;
using ops::detail::ReadAhead;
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

// Gives its data in pieces of `piece` bytes, interrupted once (its fourth read), failing after `fail_after` bytes when
// set.
class PieceReader final : public kzq::Reader {
 public:
  PieceReader(std::vector<uint8_t> data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    ++reads;
    if (reads == 4) return kzq::IoError::from_kind(kzq::IoKind::Interrupted);
    if (std::this_thread::get_id() != caller) foreign_thread = true;
    const size_t limit = fail_after ? *fail_after : data_.size();
    if (pos_ >= limit && fail_after) return kzq::IoError::fixed(kzq::IoKind::InvalidData, "the disk is damaged");
    const size_t n = std::min({buf.size(), piece_, limit - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  std::atomic<size_t> reads{0};
  std::optional<size_t> fail_after;
  std::atomic<bool> foreign_thread{false};
  std::thread::id caller = std::this_thread::get_id();

 private:
  std::vector<uint8_t> data_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace

TEST(WriteBehind, WritesTheSameBytesInOrderOnItsOwnThread) {
  const std::vector<uint8_t> data = pattern(5 * kOverlapBufferSize + 12345);
  RecordingWriter inner;
  {
    WriteBehind out(inner, kOverlapBufferSize);
    // Pieces of assorted sizes, one larger than all the buffers together.
    const size_t sizes[] = {1, 79, 65536, 3 * kOverlapBufferSize + 7, 1000, 17};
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
  for (size_t size : {size_t{0}, size_t{1000}, kOverlapBufferSize, 4 * kOverlapBufferSize + 4321}) {
    for (bool slow : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (slow ? ", slow" : ""));
      const std::vector<uint8_t> data = pattern(size);
      RecordingWriter inner;
      inner.slow = slow;
      ops::detail::Sha256 hash;
      {
        WriteBehind out(inner, kOverlapBufferSize, &hash);
        for (size_t pos = 0; pos < data.size(); pos += 70000) {
          ASSERT_TRUE(
              out.write_all(kzq::ConstBytes(data.data() + pos, std::min<size_t>(70000, data.size() - pos))).ok());
        }
        ASSERT_TRUE(out.flush().ok());
      }
      ASSERT_EQ(inner.bytes, data);
      kzq::MemoryReader written(inner.bytes);
      EXPECT_EQ(hash.finish(), *ops::detail::sha256_stream(written));
    }
  }
}

TEST(WriteBehind, WriteErrorComesBackAtTheNextWriteOrAtFlush) {
  const std::vector<uint8_t> data = pattern(6 * kOverlapBufferSize);
  {
    // The failure happens on the writer thread; a later write reports it, with its own kind and text.
    RecordingWriter inner;
    inner.fail_at = 2;
    ops::detail::Sha256 hash;
    WriteBehind out(inner, kOverlapBufferSize, &hash);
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
    WriteBehind out(inner, kOverlapBufferSize);
    ASSERT_TRUE(out.write_all(kzq::ConstBytes(data.data(), 1000)).ok());
    auto r = out.flush();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), kzq::IoKind::StorageFull);
    EXPECT_FALSE(inner.flushed_at.has_value());
  }
}

namespace {

void dropped_with_buffers_waiting(bool hashed) {
  const std::vector<uint8_t> data = pattern(3 * kOverlapBufferSize);
  RecordingWriter inner;
  inner.slow = true;
  ops::detail::Sha256 hash;
  {
    WriteBehind out(inner, kOverlapBufferSize, hashed ? &hash : nullptr);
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

TEST(ReadAhead, ReadsTheSameBytesInOrder) {
  const std::vector<uint8_t> data = pattern(4 * kOverlapBufferSize + 999);
  for (size_t piece : {size_t{7777}, kOverlapBufferSize, 3 * kOverlapBufferSize}) {
    PieceReader inner(data, piece);
    std::vector<uint8_t> got;
    {
      ReadAhead in(inner, kOverlapBufferSize);
      // A small read first (a header), then reads of assorted sizes to the end.
      const size_t sizes[] = {79, 1, kOverlapBufferSize + 17, 8192, 65536, 3};
      std::vector<uint8_t> buf(2 * kOverlapBufferSize);
      for (size_t i = 0;; ++i) {
        auto n = in.read(kzq::Bytes(buf.data(), sizes[i % std::size(sizes)]));
        ASSERT_TRUE(n.ok());
        if (*n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      // The end stays the end.
      auto again = in.read(kzq::Bytes(buf));
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, 0u);
    }
    EXPECT_EQ(got, data) << piece;
    EXPECT_TRUE(inner.foreign_thread);
  }
}

TEST(ReadAhead, ReadErrorComesAfterTheBytesBeforeIt) {
  const std::vector<uint8_t> data = pattern(4 * kOverlapBufferSize);
  const size_t good = 2 * kOverlapBufferSize + 5000;
  PieceReader inner(data, 50000);
  inner.fail_after = good;
  ReadAhead in(inner, kOverlapBufferSize);
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(65536);
  std::optional<kzq::IoError> error;
  while (!error) {
    auto n = in.read(kzq::Bytes(buf));
    if (!n) {
      error = std::move(n).error();
      break;
    }
    ASSERT_NE(*n, 0u) << "the failure was taken for the end of the input";
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(good)));
  EXPECT_EQ(error->kind(), kzq::IoKind::InvalidData);
  EXPECT_EQ(error->display(), "the disk is damaged");
  EXPECT_FALSE(in.read(kzq::Bytes(buf)).ok());
}

TEST(ReadAhead, DroppedMidStreamStopsItsThread) {
  const std::vector<uint8_t> data = pattern(8 * kOverlapBufferSize);
  PieceReader inner(data, 65536);
  {
    ReadAhead in(inner, kOverlapBufferSize);
    std::vector<uint8_t> buf(kOverlapBufferSize);
    ASSERT_TRUE(in.read(kzq::Bytes(buf)).ok());
  }
  const size_t reads = inner.reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(inner.reads, reads);
  // It stopped with at most the buffers in rotation read ahead.
  EXPECT_LE(reads, 2 + 4 * kOverlapBufferSize / 65536);
}
