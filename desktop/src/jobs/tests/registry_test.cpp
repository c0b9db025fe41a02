// The job registry: ids, cancel flags, output names, and many threads at once (also built with
// ThreadSanitizer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jobs/jobs.hpp"
#include "test_support.hpp"

namespace jobs {
namespace {

TEST(Registry, IdsCountFromOneAndAreNeverReused) {
  Jobs jobs;
  EXPECT_TRUE(jobs.is_idle());
  auto a = jobs.register_job();
  auto b = jobs.register_job();
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(b.id, 2u);
  EXPECT_FALSE(jobs.is_idle());
  jobs.remove(a.id);
  jobs.remove(b.id);
  EXPECT_TRUE(jobs.is_idle());
  EXPECT_EQ(jobs.register_job().id, 3u);
}

TEST(Registry, CancelSetsTheSharedFlagOnlyWhileRegistered) {
  Jobs jobs;
  auto a = jobs.register_job();
  auto b = jobs.register_job();
  EXPECT_FALSE(jobs.cancel(99));  // never issued
  EXPECT_EQ(a.cancel->load(), 0);
  EXPECT_TRUE(jobs.cancel(a.id));
  EXPECT_TRUE(jobs.cancel(a.id));  // twice: still true
  EXPECT_EQ(a.cancel->load(), 1);
  EXPECT_EQ(b.cancel->load(), 0);
  jobs.remove(a.id);
  jobs.remove(a.id);  // unknown now: ignored
  EXPECT_FALSE(jobs.cancel(a.id));
  jobs.cancel_all();
  EXPECT_EQ(b.cancel->load(), 1);
}

// A job that has passed its last look at its flag finishes what it does: a stop asked for after that
// is not taken for one that undoes the job, and its flag is left alone.
TEST(Registry, AStopCountsOnlyBeforeTheJobsLastCheck) {
  Jobs jobs;
  auto stopped = jobs.register_job();
  EXPECT_TRUE(jobs.cancel_before_last_check(stopped.id));
  EXPECT_EQ(stopped.cancel->load(), 1);
  EXPECT_FALSE(jobs.pass_last_check(stopped.id));  // it stops at that look

  auto past = jobs.register_job();
  EXPECT_TRUE(jobs.pass_last_check(past.id));
  EXPECT_FALSE(jobs.cancel_before_last_check(past.id));
  EXPECT_TRUE(jobs.cancel(past.id));  // still registered, and asked
  EXPECT_EQ(jobs.cancel_all(), 1u);   // the first job only
  EXPECT_EQ(past.cancel->load(), 0);

  EXPECT_FALSE(jobs.cancel_before_last_check(99));
  EXPECT_FALSE(jobs.pass_last_check(99));
}

// Once the window is going, no job is registered any more; close_if_idle closes only an idle registry.
TEST(Registry, AClosedRegistryTakesNoJob) {
  Jobs jobs;
  auto running = jobs.register_job();
  EXPECT_FALSE(jobs.close_if_idle());
  EXPECT_EQ(jobs.register_job().id, 2u);
  jobs.remove(2);
  jobs.remove(running.id);
  EXPECT_TRUE(jobs.close_if_idle());
  const Jobs::Registration refused = jobs.register_job();
  EXPECT_EQ(refused.id, 0u);
  EXPECT_EQ(refused.cancel, nullptr);
  EXPECT_TRUE(jobs.is_idle());
  Jobs other;
  other.close();
  EXPECT_EQ(other.register_job().id, 0u);
}

TEST(Registry, ReservedOutputNamesAreNotHandedOutTwice) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "x (2).kzqz", "taken on disk");
  Jobs jobs;
  EXPECT_EQ(jobs.reserve_output(dir / "x.kzqz"), dir / "x.kzqz");
  EXPECT_EQ(jobs.reserve_output(dir / "x.kzqz"), dir / "x (3).kzqz");
  EXPECT_EQ(jobs.reserve_output(dir / "x.kzqz"), dir / "x (4).kzqz");
  jobs.release_output(dir / "x.kzqz");
  EXPECT_EQ(jobs.reserve_output(dir / "x.kzqz"), dir / "x.kzqz");
}

TEST(Registry, ManyThreadsAtOnce) {
  auto jobs = std::make_shared<Jobs>();
  testing_support::TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto job = jobs->register_job();
        ids[t].push_back(job.id);
        jobs->cancel(job.id);
        jobs->cancel(job.id + 1);
        (void)jobs->is_idle();
        if (i % 50 == 0) jobs->cancel_all();
        EXPECT_EQ(job.cancel->load(), 1);
        if (i % 30 == 0) {
          auto out = jobs->reserve_output(dir / "same.kzqz");
          jobs->release_output(out);
        }
        jobs->remove(job.id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(jobs->is_idle());
  std::vector<uint64_t> all;
  for (auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kThreads * kRounds});
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
}

// Says on standard error that the program's static teardown ran (std::exit runs it, _Exit does not).
void note_teardown() { std::fputs("static teardown ran\n", stderr); }

// A job thread that is still running when the program ends must not see the program's static state torn
// down under it: the process then ends without that teardown, with the status it was given. Without such
// a thread the teardown runs as usual.
TEST(ExitProcess, EndsAtOnceWhileAJobThreadRuns) {
  EXPECT_EXIT(
      {
        std::atexit(note_teardown);
        Jobs jobs;
        jobs.thread_started();
        std::thread([] {
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).detach();
        exit_process(jobs, 7);
      },
      ::testing::ExitedWithCode(7), ::testing::Not(::testing::HasSubstr("static teardown ran")));
  EXPECT_EXIT(
      {
        std::atexit(note_teardown);
        Jobs jobs;
        jobs.thread_started();
        jobs.thread_ended();
        exit_process(jobs, 3);
      },
      ::testing::ExitedWithCode(3), ::testing::HasSubstr("static teardown ran"));
  // Another thread still at work (a read on a stalled mount): the same as a job thread.
  EXPECT_EXIT(
      {
        std::atexit(note_teardown);
        Jobs jobs;
        exit_process(jobs, 5, /*others_busy=*/true);
      },
      ::testing::ExitedWithCode(5), ::testing::Not(::testing::HasSubstr("static teardown ran")));
}

}  // namespace
}  // namespace jobs
