// The close guard's decisions, with a window that records what it is asked to do.
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "close_guard/close_guard.hpp"
#include "jobs/job_threads.hpp"
#include "ops/protect.hpp"
#include "recording_channel.hpp"
#include "test_support.hpp"

namespace close_guard {
namespace {

using namespace std::chrono_literals;

class FakeWindow final : public GuardedWindow {
 public:
  void show_dialog(const char* title, const char* body, std::function<void(bool)> answer) override {
    std::lock_guard lock(mutex_);
    titles.push_back(title);
    bodies.push_back(body);
    answer_ = std::move(answer);
  }
  void destroy_window() override {
    std::lock_guard lock(mutex_);
    ++destroyed;
    changed_.notify_all();
  }
  void answer(bool confirmed) {
    std::function<void(bool)> a;
    {
      std::lock_guard lock(mutex_);
      a = std::move(answer_);
    }
    ASSERT_TRUE(a);
    a(confirmed);
  }
  // Whether the window is destroyed within `limit`: for what must not happen yet.
  bool wait_destroyed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return destroyed > 0; });
  }
  // Waits for the window to be destroyed, as long as the waiting thread takes on a loaded machine.
  void wait_destroyed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return destroyed > 0; });
  }
  int destroy_count() {
    std::lock_guard lock(mutex_);
    return destroyed;
  }

  std::vector<std::string> titles;
  std::vector<std::string> bodies;
  int destroyed = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(bool)> answer_;
};

const std::string kJobBody = "A job is still running. Closing cancels it.";
const std::string kPassphraseBody =
    "The passphrase on screen is shown only here. Without it the archive cannot be opened. Close only if you have "
    "saved it.";
const std::string kBothBody =
    "A job is still running, and closing cancels it. The passphrase on screen is shown only here.";

struct CloseGuardTest : ::testing::Test {
  CloseGuardPtr guard = std::make_shared<CloseGuard>();
  jobs::JobsPtr jobs = std::make_shared<jobs::Jobs>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  bool request() { return on_close_requested(guard, jobs, window); }
};

TEST_F(CloseGuardTest, BodiesByWhatIsAtStake) {
  struct Case {
    bool job;
    bool unsaved;
    bool closes;
    std::string body;
  };
  const Case cases[] = {
      {false, false, true, ""},
      {true, false, false, kJobBody},
      {false, true, false, kPassphraseBody},
      {true, true, false, kBothBody},
  };
  for (const Case& c : cases) {
    auto g = std::make_shared<CloseGuard>();
    auto j = std::make_shared<jobs::Jobs>();
    auto w = std::make_shared<FakeWindow>();
    if (c.job) j->register_job();
    g->unsaved = c.unsaved;
    EXPECT_EQ(on_close_requested(g, j, w), c.closes);
    if (c.closes) {
      EXPECT_TRUE(w->bodies.empty());
      EXPECT_FALSE(g->prompting);
      // The window goes: a start still on its way (on a worker) starts no job any more.
      EXPECT_EQ(j->register_job().id, 0u);
    } else {
      ASSERT_EQ(w->bodies.size(), 1u);
      EXPECT_EQ(w->bodies[0], c.body);
      EXPECT_EQ(w->titles[0], "Close Nebbet?");
      EXPECT_TRUE(g->prompting);
      w->answer(false);
    }
  }
}

TEST_F(CloseGuardTest, OneDialogForManyRequestsAndKeepOpenKeepsEverything) {
  auto job = jobs->register_job();
  EXPECT_FALSE(request());
  EXPECT_FALSE(request());
  EXPECT_FALSE(request());
  EXPECT_EQ(window->bodies.size(), 1u);
  window->answer(false);  // "Keep open", Escape or the close box
  EXPECT_FALSE(guard->prompting);
  EXPECT_EQ(job.cancel->load(), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(window->destroy_count(), 0);
  EXPECT_FALSE(request());  // asked again while the job runs
  EXPECT_EQ(window->bodies.size(), 2u);
  window->answer(false);
  jobs->remove(job.id);
  EXPECT_TRUE(request());  // nothing at stake any more
}

TEST_F(CloseGuardTest, PassphraseBodyStaysWhileOpenAndCloseGoesAtOnce) {
  guard->unsaved = true;
  EXPECT_FALSE(request());
  guard->unsaved = false;  // the page stops showing it while the dialog is open
  EXPECT_EQ(window->bodies.at(0), kPassphraseBody);
  window->answer(true);
  window->wait_destroyed();
}

// What is at stake is judged again when the user answers "Close": the dialog may have been open while a
// job finished (its archive now on disk) or while a passphrase came on screen.
TEST_F(CloseGuardTest, CloseIsJudgedAgainWhenTheUserAnswers) {
  struct Case {
    const char* what;
    bool job_before, unsaved_before;  // when the dialog opened
    bool job_after, unsaved_after;    // when "Close" was pressed
    std::string asked_again;          // empty: the window closes
  };
  const Case cases[] = {
      {"the job finished and left its passphrase on screen", true, true, false, true, kPassphraseBody},
      {"the job finished and its passphrase came on screen", true, false, false, true, kPassphraseBody},
      {"a passphrase came on screen beside the running job", true, false, true, true, kBothBody},
      {"the job finished with nothing left on screen", true, false, false, false, ""},
      {"the passphrase went from the screen", false, true, false, false, ""},
      {"nothing changed: the job", true, false, true, false, ""},
      {"nothing changed: the passphrase", false, true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = std::make_shared<CloseGuard>();
    auto j = std::make_shared<jobs::Jobs>();
    auto w = std::make_shared<FakeWindow>();
    auto job = c.job_before ? j->register_job() : jobs::Jobs::Registration{};
    g->unsaved = c.unsaved_before;
    ASSERT_FALSE(on_close_requested(g, j, w));
    if (!c.job_after && c.job_before) j->remove(job.id);
    g->unsaved = c.unsaved_after;
    w->answer(true);
    if (!c.asked_again.empty()) {
      ASSERT_EQ(w->bodies.size(), 2u);
      EXPECT_EQ(w->bodies[1], c.asked_again);
      EXPECT_TRUE(g->prompting);
      if (c.job_after) {
        EXPECT_EQ(job.cancel->load(), 0);
      }
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(w->destroy_count(), 0);
      // Asked the question that now holds, "Close" closes.
      w->answer(true);
      if (c.job_after) {
        EXPECT_EQ(job.cancel->load(), 1);
        j->remove(job.id);
      }
      w->wait_destroyed();
      EXPECT_EQ(w->bodies.size(), 2u);
    } else {
      EXPECT_EQ(w->bodies.size(), 1u);
      EXPECT_FALSE(g->prompting);
      if (c.job_after) {
        EXPECT_EQ(job.cancel->load(), 1);
        j->remove(job.id);
      }
      w->wait_destroyed();
    }
  }
}

TEST_F(CloseGuardTest, CloseCancelsJobsAndWaitsForThemToLeave) {
  auto job = jobs->register_job();
  EXPECT_FALSE(request());
  window->answer(true);
  EXPECT_EQ(job.cancel->load(), 1);
  EXPECT_FALSE(window->wait_destroyed(200ms));  // still registered
  // A job started during the wait is not cancelled, and the wait covers it too.
  auto late = jobs->register_job();
  EXPECT_EQ(late.cancel->load(), 0);
  jobs->remove(job.id);
  EXPECT_FALSE(window->wait_destroyed(100ms));
  jobs->remove(late.id);
  window->wait_destroyed();
  EXPECT_EQ(window->destroy_count(), 1);
}

TEST_F(CloseGuardTest, AJobThatIgnoresCancellationDelaysTheCloseByTheLimitOnly) {
  jobs->register_job();
  // A clock of our own: each sleep moves it on by the poll interval.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  auto sleeps = std::make_shared<int>(0);
  WaitTiming timing;
  timing.now = [now] { return *now; };
  timing.sleep = [now, sleeps](std::chrono::nanoseconds d) {
    *now += d;
    ++*sleeps;
  };
  wait_for_jobs_then_close(jobs, window, timing);
  EXPECT_EQ(window->destroy_count(), 1);
  EXPECT_EQ(*sleeps, 500);  // 10 s in 20 ms steps
  EXPECT_EQ(now->time_since_epoch(), 10s);

  // With no job the first check lets it go without sleeping.
  auto idle = std::make_shared<jobs::Jobs>();
  *sleeps = 0;
  wait_for_jobs_then_close(idle, window, timing);
  EXPECT_EQ(*sleeps, 0);
  EXPECT_EQ(window->destroy_count(), 2);
}

// The page may be loaded again only when it holds nothing that would be lost.
TEST_F(CloseGuardTest, ThePageMayBeLeftOnlyWhenNothingIsAtStake) {
  EXPECT_TRUE(may_leave_page(*guard, *jobs));
  guard->unsaved = true;
  EXPECT_FALSE(may_leave_page(*guard, *jobs));
  guard->unsaved = false;
  auto job = jobs->register_job();
  EXPECT_FALSE(may_leave_page(*guard, *jobs));
  jobs->remove(job.id);
  EXPECT_TRUE(may_leave_page(*guard, *jobs));
}

// When the page's process ends, what it held is gone: the notice says what, the guard stops believing
// a passphrase is on screen, and running jobs are cancelled, as their result has nowhere to go.
TEST_F(CloseGuardTest, ALostPageSaysWhatWentWithIt) {
  const std::string reloaded = "The page stopped unexpectedly and has been loaded again.";
  const std::string gone = "The page stopped unexpectedly again and cannot be shown. Close Nebbet and start it again.";
  const std::string passphrase =
      " The passphrase that was on screen is gone with it: unless you saved it, the archive made with it cannot be "
      "opened.";
  const std::string job = " The job that was running has been cancelled.";
  // Its own job cancelled before it made the archive: nothing the passphrase would open is left.
  const std::string passphrase_only = " The passphrase that was on screen is gone with it.";
  struct Case {
    bool reloading, unsaved, job;
    bool passphrase_job;  // the running job is the one writing the passphrase's archive
    std::string notice;
    // That job has passed its last look at its flag (it is checking the output and moving the archive
    // into place): the archive is made all the same, and the job is not said to be cancelled.
    bool past_last_check = false;
  };
  const Case cases[] = {
      {true, false, false, false, reloaded},
      {true, true, false, false, reloaded + passphrase},
      {true, false, true, false, reloaded + job},
      {true, true, true, false, reloaded + passphrase + job},
      {true, true, true, true, reloaded + passphrase_only + job},
      {true, true, true, true, reloaded + passphrase, true},
      {false, false, false, false, gone},
      {false, true, true, false, gone + passphrase + job},
      {false, true, true, true, gone + passphrase_only + job},
      {false, true, true, true, gone + passphrase, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    CloseGuard g;
    jobs::Jobs j;
    g.unsaved = c.unsaved;
    // An earlier protect job, long finished, made the archive of a passphrase not running any more.
    const auto finished = j.register_job();
    j.remove(finished.id);
    g.passphrase_job = finished.id;
    const auto registration = c.job ? j.register_job() : jobs::Jobs::Registration{};
    if (c.passphrase_job) g.passphrase_job = registration.id;
    if (c.past_last_check) {
      ASSERT_TRUE(j.pass_last_check(registration.id));
    }
    EXPECT_EQ(page_lost(g, j, c.reloading), c.notice);
    EXPECT_FALSE(g.unsaved);
    if (c.job) {
      EXPECT_EQ(registration.cancel->load(), c.past_last_check ? 0 : 1);
      j.remove(registration.id);  // the cancelled job on its way out
    }
    EXPECT_TRUE(may_leave_page(g, j));
  }
}

// A real protect job, lost with its page once its operation has returned (the archive is in place, the
// job still registered while it hashes and reports): the notice says the archive exists, and does not
// say the job was cancelled.
TEST(PageLostDuringAJob, AJobPastItsLastCheckHasMadeItsArchive) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "ten.txt", "0123456789");
  auto j = std::make_shared<jobs::Jobs>();
  const auto registration = j->register_job();
  jobs::ProtectJob job;
  job.inputs = {dir / "ten.txt"};
  job.output = dir / "ten.kzqz";
  job.passphrase = kzq::SecretBytes(std::string_view("correct horse battery staple"));
  job.id = registration.id;
  job.cancel = registration.cancel;
  job.channel = std::make_shared<testing_support::RecordingChannel>();
  job.jobs = j;
  const ops::ProgressModel model = ops::collect_inputs(job.inputs);
  ASSERT_TRUE(jobs::protect_with_progress(job, model).ok());
  ASSERT_TRUE(std::filesystem::exists(job.output));
  ASSERT_FALSE(j->is_idle());

  CloseGuard g;
  g.unsaved = true;
  g.passphrase_job = registration.id;
  EXPECT_EQ(page_lost(g, *j, true),
            "The page stopped unexpectedly and has been loaded again. The passphrase that was on screen is gone with "
            "it: unless you saved it, the archive made with it cannot be opened.");
  j->remove(registration.id);
}

}  // namespace
}  // namespace close_guard
