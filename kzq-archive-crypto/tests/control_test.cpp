/*
 * Tests copy_with_control, Control's callbacks and cancel flag, read_full, random_fill,
 * wipe_secret and block_buffer. Most tests feed a FakeReader that hands out data in fixed chunks
 * after first returning its queued errors. They pin down when cancel is checked, that Interrupted
 * reads are retried, how progress totals build up per 65536-byte block, and that an ArchiveError
 * carried inside an IoError comes out as itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kzq/control.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::MemoryWriter;

namespace {

// Gives `chunk` bytes per call from `data`, failing first with the queued errors.
class FakeReader final : public Reader {
 public:
  FakeReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // Each queued failure is used up by one call before any data is given. calls also counts the
  // failing calls.
  std::vector<std::function<IoError()>> failures;
  int calls = 0;
  IoResult<size_t> read(Bytes buf) override {
    ++calls;
    if (!failures.empty()) {
      auto f = failures.front();
      failures.erase(failures.begin());
      return f();
    }
    // n is the smallest of the chunk, the buffer's room and the bytes left, so it is 0 at the end
    // of the data.
    size_t n = std::min({chunk_, buf.size(), data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

TEST(CopyWithControl, CancelledBeforeFirstRead) {
  FakeReader r("abc", 3);
  MemoryWriter w;
  // The flag is already set, so the copy stops before any read: calls stays 0 and nothing is
  // written.
  std::atomic<uint8_t> flag{1};
  Control c;
  c.cancel = &flag;
  auto res = copy_with_control(r, w, c);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(ArchiveError::Case::Cancelled));
  EXPECT_EQ(r.calls, 0);
  EXPECT_TRUE(w.data.empty());
}

TEST(CopyWithControl, InterruptedReadsAreRepeatedAndProgressFollowsBlocks) {
  std::string data(200000, 'x');
  FakeReader r(data, 1 << 20);
  // Three Interrupted errors come first. The copy must repeat the read instead of failing.
  for (int i = 0; i < 3; ++i) r.failures.push_back([] { return IoError::from_kind(IoKind::Interrupted); });
  MemoryWriter w;
  std::vector<uint64_t> reports;
  Control c;
  c.total = 10;
  c.progress = [&](uint64_t t) { reports.push_back(t); };
  auto res = copy_with_control(r, w, c);
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, data.size());
  EXPECT_EQ(w.data, data);
  // The chunk is larger than the block, so each read fills at most 65536 bytes: 200000 = 3 × 65536
  // + 3392, which gives four cumulative reports counted from the starting total of 10.
  EXPECT_EQ(reports, (std::vector<uint64_t>{10 + 65536, 10 + 131072, 10 + 196608, 10 + 200000}));
  EXPECT_EQ(c.total, 10 + data.size());
}

TEST(CopyWithControl, CarriedArchiveErrorComesOutAsItself) {
  FakeReader r("", 1);
  // The reader fails with a packed Damaged error, which must come out as Damaged and not as an Io
  // case.
  r.failures.push_back([] { return into_io_error(ArchiveError::damaged("the file grew")); });
  MemoryWriter w;
  Control c;
  auto res = copy_with_control(r, w, c);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().variant_name(), "Damaged(\"the file grew\")");
}

TEST(CopyWithControl, EmptyReaderReportsNothing) {
  FakeReader r("", 1);
  MemoryWriter w;
  bool called = false;
  Control c;
  c.progress = [&](uint64_t) { called = true; };
  auto res = copy_with_control(r, w, c);
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, 0u);
  // Zero bytes copied means no progress call at all.
  EXPECT_FALSE(called);
}

TEST(Control, CallbacksAndCancel) {
  Control bare;
  // Without callbacks or a cancel flag, add_progress still adds to total, and the reports do
  // nothing.
  EXPECT_TRUE(bare.add_progress(5));
  bare.report_plan({});
  bare.report_entry(0, "a", 1, false);
  EXPECT_EQ(bare.total, 5u);

  std::atomic<uint8_t> flag{0};
  std::optional<PlanEvent> plan;
  std::vector<EntryEvent> entries;
  Control c;
  c.cancel = &flag;
  c.plan = [&](const PlanEvent& p) { plan = p; };
  c.entry = [&](const EntryEvent& e) { entries.push_back(e); };
  c.report_plan({3, 100});
  c.report_entry(2, "dir/", 0, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->entries, 3u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "dir/");
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_TRUE(c.add_progress(1));
  // Any nonzero flag value cancels. The cancelled call has still added its 1, so total ends at 2.
  flag = 7;
  auto res = c.add_progress(1);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(ArchiveError::Case::Cancelled));
  EXPECT_EQ(c.total, 2u);
}

TEST(ReadFull, ShortReadsAndEnd) {
  std::string data(100, 'a');
  FakeReader r(data, 3);
  r.failures.push_back([] { return IoError::from_kind(IoKind::Interrupted); });
  uint8_t buf[79];
  auto n = read_full(r, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 79u);
  // One Interrupted call, then 3-byte chunks: 79 bytes need 26 full chunks plus 1 byte, which is
  // 27 reads, or 28 calls in all.
  EXPECT_EQ(r.calls, 1 + 27);

  FakeReader short_reader(std::string(50, 'b'), 3);
  auto m = read_full(short_reader, buf);
  ASSERT_TRUE(m);
  // A reader that ends early gives the count it reached, not an error.
  EXPECT_EQ(*m, 50u);

  FakeReader failing("", 1);
  failing.failures.push_back([] { return IoError::from_os(EIO); });
  // An OS error other than Interrupted is not repeated and fails the read.
  EXPECT_FALSE(read_full(failing, buf));
}

TEST(RandomFill, FillsAndAcceptsEmpty) {
  EXPECT_TRUE(random_fill(Bytes()));
  std::vector<uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(random_fill(a));
  ASSERT_TRUE(random_fill(b));
  EXPECT_NE(a, b);
}

TEST(WipeSecret, WholeAllocationIsZeroed) {
  SecretBytes s(std::string_view("correct horse battery staple"));
  s.reserve(100);
  s.append(std::string_view("-more"));
  // After pop_back a secret byte lies past size but within capacity. The check below covers the
  // whole capacity and needs the storage not to have moved.
  s.pop_back();  // leaves a byte of secret in the spare storage
  const uint8_t* storage = s.data();
  size_t cap = s.capacity();
  wipe_secret(s);
  EXPECT_EQ(s.size(), 0u);
  ASSERT_EQ(s.data(), storage);
  for (size_t i = 0; i < cap; ++i) ASSERT_EQ(storage[i], 0) << i;
}

TEST(BlockBuffer, SizeAndZeroed) {
  auto b = block_buffer();
  EXPECT_EQ(b.size(), 65536u);
  for (auto v : b) ASSERT_EQ(v, 0);
}
