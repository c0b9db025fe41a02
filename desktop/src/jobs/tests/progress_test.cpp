// Progress reports from a model and a byte count, and the 100 ms throttle under a clock of our own.
#include <memory>

#include <gtest/gtest.h>

#include "jobs/progress.hpp"
#include "recording_channel.hpp"

namespace jobs {
namespace {

using contract::write_job_event;

// Builds a model whose ends[i] is the running byte count at which names[i] is complete, as the
// cases use it: zip has ends {3, 10}, so at 3 bytes "a" is done and "b" is current.
ops::ProgressModel model(std::optional<uint64_t> total, std::vector<std::string> names, std::vector<uint64_t> ends) {
  ops::ProgressModel m;
  m.total = total;
  m.names = std::move(names);
  m.ends = std::move(ends);
  return m;
}

// Builds a model whose fraction comes from the shared counter over denominator, not from the bytes
// passed in: counted(250, 1000) reports 0.25 even at 4096 bytes, and total, filesDone and
// filesTotal stay null.
ops::ProgressModel counted(uint64_t read, uint64_t denominator) {
  ops::ProgressModel m;
  m.outside_counter = std::make_shared<std::atomic<uint64_t>>(read);
  m.denominator = denominator;
  return m;
}

TEST(ProgressSnapshot, Table) {
  const auto ten = model(10, {"ten.txt"}, {10});
  const auto empty_folders = model(0, {}, {});
  const auto empty_first = model(100, {"a/e1", "a/e2", "a/big"}, {0, 0, 100});
  const auto zip = model(10, {"a", "b"}, {3, 10});
  const auto zip_empty_files = model(0, {"a", "b"}, {0, 0});
  struct Case {
    const char* name;
    // Held by reference, so every model the table uses is a named local declared above cases and
    // outlives the loop.
    const ops::ProgressModel& m;
    uint64_t bytes;
    const char* expected;
  };
  const auto kzq_quarter = counted(250, 1000);
  const auto kzq_over = counted(1500, 1000);
  const auto kzq_no_size = counted(250, 0);
  const auto kzq_start = counted(0, 1000);
  // The phase follows the bytes: at 0 it is "checking" even when the fraction is already 1.0 (no
  // data, or only empty files), partway it is "working", and at or past the total it is
  // "finishing", with the fraction held at 1.0 and current null. Files of size zero count as done
  // before any byte, so empty_first starts at filesDone 2 on "a/big".
  const Case cases[] = {
      {"10-byte file at 0", ten, 0,
       R"({"kind":"progress","bytes":0,"total":10,"fraction":0.0,"filesDone":0,"filesTotal":1,"current":"ten.txt",)"
       R"("phase":"checking"})"},
      {"10-byte file at 5", ten, 5,
       R"({"kind":"progress","bytes":5,"total":10,"fraction":0.5,"filesDone":0,"filesTotal":1,"current":"ten.txt",)"
       R"("phase":"working"})"},
      {"10-byte file at 10", ten, 10,
       R"({"kind":"progress","bytes":10,"total":10,"fraction":1.0,"filesDone":1,"filesTotal":1,"current":null,)"
       R"("phase":"finishing"})"},
      {"only empty folders", empty_folders, 0,
       R"({"kind":"progress","bytes":0,"total":0,"fraction":1.0,"filesDone":null,"filesTotal":null,"current":null,)"
       R"("phase":"checking"})"},
      {"empty files first", empty_first, 0,
       R"({"kind":"progress","bytes":0,"total":100,"fraction":0.0,"filesDone":2,"filesTotal":3,"current":"a/big",)"
       R"("phase":"checking"})"},
      {"zip, first entry done", zip, 3,
       R"({"kind":"progress","bytes":3,"total":10,"fraction":0.3,"filesDone":1,"filesTotal":2,"current":"b",)"
       R"("phase":"working"})"},
      {"zip, past the total", zip, 12,
       R"({"kind":"progress","bytes":12,"total":10,"fraction":1.0,"filesDone":2,"filesTotal":2,"current":null,)"
       R"("phase":"finishing"})"},
      {"zip of empty files", zip_empty_files, 0,
       R"({"kind":"progress","bytes":0,"total":0,"fraction":1.0,"filesDone":2,"filesTotal":2,"current":null,)"
       R"("phase":"checking"})"},
      {"KZQ1 at the start", kzq_start, 0,
       R"({"kind":"progress","bytes":0,"total":null,"fraction":0.0,"filesDone":null,"filesTotal":null,)"
       R"("current":null,"phase":"checking"})"},
      {"KZQ1, a quarter read", kzq_quarter, 4096,
       R"({"kind":"progress","bytes":4096,"total":null,"fraction":0.25,"filesDone":null,"filesTotal":null,)"
       R"("current":null,"phase":"working"})"},
      {"KZQ1, more read than the size", kzq_over, 4096,
       R"({"kind":"progress","bytes":4096,"total":null,"fraction":1.0,"filesDone":null,"filesTotal":null,)"
       R"("current":null,"phase":"finishing"})"},
      {"KZQ1 of unknown size", kzq_no_size, 4096,
       R"({"kind":"progress","bytes":4096,"total":null,"fraction":null,"filesDone":null,"filesTotal":null,)"
       R"("current":null,"phase":"working"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_job_event(progress_snapshot(c.m, c.bytes)), c.expected) << c.name;
}

TEST(ThrottledProgress, AtMostOneReportPer100Milliseconds) {
  using namespace std::chrono;
  const auto m = model(1000, {"f"}, {1000});
  auto channel = std::make_shared<testing_support::RecordingChannel>();
  steady_clock::time_point now{};  // the clock's epoch: a first report is sent whatever the time
  // The clock reads now by reference, so each step moves time by assigning it; construction sends
  // nothing, since the count starts at 0.
  ThrottledProgress throttle(m, channel, [&] { return now; });
  struct Step {
    nanoseconds at;
    uint64_t bytes;
    bool sent;
  };
  // A report goes out once 100 ms or more have passed since the last report sent, not since the
  // last call: 150 ms is measured from the report at 100 ms, and a repeat at 10 s has zero
  // elapsed.
  const Step steps[] = {
      {0ns, 1, true},                               // the first report after the opening one
      {50ms, 2, false},  {99'999'999ns, 3, false},  // just under 100 ms
      {100ms, 4, true},                             // exactly 100 ms
      {150ms, 5, false}, {199'999'999ns, 6, false}, {200ms, 7, true}, {10s, 8, true}, {10s, 9, false},  // same instant
  };
  size_t expected_count = 0;
  for (const Step& s : steps) {
    now = steady_clock::time_point(s.at);
    throttle(s.bytes);
    if (s.sent) ++expected_count;
    auto sent = channel->messages();
    // ASSERT stops at the first miscount, since every later expected count builds on it.
    ASSERT_EQ(sent.size(), expected_count) << "at " << s.at.count() << " ns";
    if (s.sent) {
      EXPECT_EQ(sent.back(), write_job_event(progress_snapshot(m, s.bytes)));
    }
  }
}

TEST(SendJobEvent, AChannelThatCannotDeliverIsIgnored) {
  struct GoneChannel final : host::Channel {
    int calls = 0;
    bool send(std::string) override {
      ++calls;
      return false;
    }
  };
  auto gone = std::make_shared<GoneChannel>();
  // The false from send is neither retried nor raised: calls stays at 1, and a null channel is
  // passed over.
  send_job_event(gone, contract::JobFailed{{contract::FailureKind::Other, "x"}});
  send_job_event(nullptr, contract::JobFailed{{contract::FailureKind::Other, "x"}});
  EXPECT_EQ(gone->calls, 1);
}

}  // namespace
}  // namespace jobs
