/*
 * Tests for write_kzq1 that archive real temporary files into an in-memory writer and then read
 * the result back. The first test records the plan and entry callbacks, opens the whole container
 * with open_all, and hands the payload to the system tar to compare what it extracts. The other
 * two check failures: a cancel already raised, a missing input, and a file that grows while it is
 * being written. Each failure test checks how many bytes reached the writer and that no whole
 * container was left behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kzq/kzq1.hpp"
#include "kzq1_test_util.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_file;

// The tree holds two directories (photos and photos/empty) and three files, so the plan counts
// five entries. Its bytes count only file contents: big.bin's 2 * 1048576 + 77, plus 5 for
// "hello", plus 0 for notes.txt.
TEST(WriteKzq1, TreeRoundTripsThroughGnuTar) {
  TempDir dir;
  auto src = dir / "src";
  std::filesystem::create_directories(src / "photos" / "empty");
  std::string big = testing_support::pseudo_random_bytes(1048576 * 2 + 77, 5);
  write_file(src / "photos" / "big.bin", big);
  write_file(src / "photos" / "ünïcode.txt", "hello");
  write_file(src / "notes.txt", "");
  std::vector<std::filesystem::path> inputs{src / "photos", src / "notes.txt"};

  testing_support::MemoryWriter out;
  std::optional<PlanEvent> plan;
  std::vector<std::string> names;
  Control control;
  // Both callbacks capture locals by reference, so they must not outlive this test; plan keeps
  // only the last PlanEvent reported.
  control.plan = [&](const PlanEvent& p) { plan = p; };
  control.entry = [&](const EntryEvent& e) { names.push_back(e.name); };
  ASSERT_TRUE(write_kzq1(inputs, out, kzq_test::bytes_of("pw"), kKzq1WriteParams, control));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->entries, 5u);
  EXPECT_EQ(plan->bytes, big.size() + 5);
  // Control carries the total back after the call as well, and it must agree with the plan's byte
  // count.
  EXPECT_EQ(control.total, big.size() + 5);
  // The expected order lists each directory, with a trailing slash, before its contents, and
  // siblings in the byte order of their names ("big.bin" < "empty/" < "ünïcode.txt").
  EXPECT_EQ(names, (std::vector<std::string>{"photos/", "photos/big.bin", "photos/empty/", "photos/ünïcode.txt",
                                             "notes.txt"}));

  std::string payload = kzq_test::open_all(out.data, "pw");
  // open_all reports a failed open as text starting with "!" (see the Damaged message below), so a
  // bad open stops here and prints that text.
  ASSERT_NE(payload.substr(0, 1), "!") << payload;
  write_file(dir / "payload.tar", payload);
  std::filesystem::create_directories(dir / "x");
  auto r = run({"tar", "-xf", (dir / "payload.tar").string(), "-C", (dir / "x").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir / "x" / "photos" / "big.bin"), big);
  EXPECT_EQ(read_file(dir / "x" / "photos" / "ünïcode.txt"), "hello");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "photos" / "empty"));
  EXPECT_EQ(read_file(dir / "x" / "notes.txt"), "");
}

TEST(WriteKzq1, FailuresWriteNothingValid) {
  TempDir dir;
  write_file(dir / "a", "data");
  std::vector<std::filesystem::path> inputs{dir / "a"};
  {
    testing_support::MemoryWriter out;
    // The cancel flag is already raised when write_kzq1 starts, so the writer must stay empty: not
    // even the header is written.
    std::atomic<uint8_t> cancel{1};
    Control control;
    control.cancel = &cancel;
    auto r = write_kzq1(inputs, out, kzq_test::bytes_of("pw"), kKzq1WriteParams, control);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().variant_name(), "Cancelled");
    EXPECT_TRUE(out.data.empty());
  }
  {
    testing_support::MemoryWriter out;
    Control control;
    std::vector<std::filesystem::path> missing{dir / "a", dir / "nope"};
    auto r = write_kzq1(missing, out, kzq_test::bytes_of("pw"), kKzq1WriteParams, control);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::Io));
    // Only the header: the plan refuses before anything is archived, and no final chunk is sealed.
    EXPECT_EQ(out.data.size(), kKzq1HeaderSize);
  }
}

// A file that grows past its walked size after two whole chunks have been sealed and written: the
// write fails with the size check's own error, and what was written never opens as a whole container.
TEST(WriteKzq1, AFailureAfterChunksWereWrittenLeavesNoWholeContainer) {
  TempDir dir;
  const std::string data = testing_support::pseudo_random_bytes(2 * 1048576, 9);
  write_file(dir / "grows", data);
  std::vector<std::filesystem::path> inputs{dir / "grows"};
  testing_support::MemoryWriter out;
  Control control;
  // Reported after the walk has taken the size and before the file is read.
  control.entry = [&](const EntryEvent&) { std::ofstream(dir / "grows", std::ios::app) << "+"; };
  auto r = write_kzq1(inputs, out, kzq_test::bytes_of("pw"), kKzq1WriteParams, control);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().variant_name(), "InvalidInput(\"grows grew while it was being archived\")");
  // A sealed chunk is taken here to be chunk_size plus 16 bytes, so the expected length is the
  // header plus two such chunks.
  const size_t sealed = kKzq1WriteParams.chunk_size + 16;
  ASSERT_EQ(out.data.size(), kKzq1HeaderSize + 2 * sealed);  // two chunks, no final one
  EXPECT_EQ(kzq_test::open_all(out.data, "pw"), "!Damaged(\"the file is cut short after a chunk boundary\")");
}
