/*
 * Tests ReadAhead, which wraps a Reader and serves it through reads done on another thread: bytes
 * arrive unchanged and in order for several piece and read sizes, a failure from the inner reader
 * surfaces only after every byte before it, and dropping the wrapper mid-stream stops further
 * inner reads. PieceReader, the inner reader, counts its reads, records whether any came from a
 * thread other than the one that built it, and can fail at a set offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "ahead/read_ahead.hpp"
#include "test_support.hpp"

using ops::detail::kRotationBufferSize;
using ops::detail::ReadAhead;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  const std::string s = testing_support::pseudo_random_bytes(n, 42);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Gives its data in pieces of `piece` bytes, interrupted once (its fourth read), failing after `fail_after` bytes when
// set.
class PieceReader final : public kzq::Reader {
 public:
  PieceReader(std::vector<uint8_t> data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    ++reads;
    // Interrupted is counted but returns before the thread check; the other tests still expect
    // every byte and no error, so ReadAhead must read again after it.
    if (reads == 4) return kzq::IoError::from_kind(kzq::IoKind::Interrupted);
    if (std::this_thread::get_id() != caller) foreign_thread = true;
    const size_t limit = fail_after ? *fail_after : data_.size();
    // Once the offset reaches fail_after, this and every later read fails.
    if (pos_ >= limit && fail_after) return kzq::IoError::fixed(kzq::IoKind::InvalidData, "the disk is damaged");
    // A read gives at most the caller's buffer, one piece and what is left before the limit: with
    // piece 7777 and a large buffer, 7777 bytes.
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

TEST(ReadAhead, ReadsTheSameBytesInOrder) {
  const std::vector<uint8_t> data = pattern(4 * kRotationBufferSize + 999);
  // Pieces smaller than, equal to and larger than one rotation buffer.
  for (size_t piece : {size_t{7777}, kRotationBufferSize, 3 * kRotationBufferSize}) {
    PieceReader inner(data, piece);
    std::vector<uint8_t> got;
    {
      ReadAhead in(inner, kRotationBufferSize);
      // A small read first (a header), then reads of assorted sizes to the end.
      const size_t sizes[] = {79, 1, kRotationBufferSize + 17, 8192, 65536, 3};
      std::vector<uint8_t> buf(2 * kRotationBufferSize);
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
    // Shows the inner reads ran on a thread other than the test's.
    EXPECT_TRUE(inner.foreign_thread);
  }
}

TEST(ReadAhead, ReadErrorComesAfterTheBytesBeforeIt) {
  const std::vector<uint8_t> data = pattern(4 * kRotationBufferSize);
  const size_t good = 2 * kRotationBufferSize + 5000;
  PieceReader inner(data, 50000);
  inner.fail_after = good;
  ReadAhead in(inner, kRotationBufferSize);
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(65536);
  std::optional<kzq::IoError> error;
  while (!error) {
    auto n = in.read(kzq::Bytes(buf));
    if (!n) {
      error = std::move(n).error();
      break;
    }
    // A zero count here would mean the error had been turned into a normal end of input.
    ASSERT_NE(*n, 0u) << "the failure was taken for the end of the input";
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(good)));
  EXPECT_EQ(error->kind(), kzq::IoKind::InvalidData);
  EXPECT_EQ(error->display(), "the disk is damaged");
  // The error stays: a later read fails too.
  EXPECT_FALSE(in.read(kzq::Bytes(buf)).ok());
}

TEST(ReadAhead, DroppedMidStreamStopsItsThread) {
  const std::vector<uint8_t> data = pattern(8 * kRotationBufferSize);
  PieceReader inner(data, 65536);
  {
    ReadAhead in(inner, kRotationBufferSize);
    std::vector<uint8_t> buf(kRotationBufferSize);
    ASSERT_TRUE(in.read(kzq::Bytes(buf)).ok());
  }
  const size_t reads = inner.reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // No reads in the 100 ms after the drop show no thread is still reading.
  EXPECT_EQ(inner.reads, reads);
  // It stopped with at most the buffers in rotation read ahead.
  EXPECT_LE(reads, 2 + 4 * kRotationBufferSize / 65536);
}
