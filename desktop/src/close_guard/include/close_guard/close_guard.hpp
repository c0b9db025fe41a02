#pragma once
// Stands between the window's close request and the close: a running job or a generated passphrase
// that may not be saved yet makes the program ask first. A confirmed close cancels every job, waits a
// bounded time for them to stop, then destroys the window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "jobs/jobs.hpp"

namespace host {
class App;
}

namespace close_guard {

struct CloseGuard {
  std::atomic<bool> unsaved{false};    // a generated passphrase is on screen (set by the page)
  std::atomic<bool> prompting{false};  // the confirmation dialog is open
  // The job that writes the archive of the last generated passphrase (0: none yet). While it runs, no
  // archive made with that passphrase exists.
  std::atomic<uint64_t> passphrase_job{0};
};
using CloseGuardPtr = std::shared_ptr<CloseGuard>;

inline constexpr const char* kDialogTitle = "Close Nebbet?";
inline constexpr const char* kCloseButton = "Close";
inline constexpr const char* kKeepOpenButton = "Keep open";

inline constexpr const char* kPageReloaded = "The page stopped unexpectedly and has been loaded again.";
inline constexpr const char* kPageGone =
    "The page stopped unexpectedly again and cannot be shown. Close Nebbet and start it again.";
inline constexpr const char* kPassphraseLost =
    "The passphrase that was on screen is gone with it: unless you saved it, the archive made with it cannot be "
    "opened.";
// The same loss while the job that would have made that archive is cancelled with the page: no archive
// is left that the passphrase would open.
inline constexpr const char* kPassphraseLostWithItsJob = "The passphrase that was on screen is gone with it.";
inline constexpr const char* kJobCancelled = "The job that was running has been cancelled.";

// The dialog's sentence for what is at stake (at least one of the two is).
const char* dialog_body(bool job_running, bool unsaved);

// What the guard needs of the window system.
class GuardedWindow {
 public:
  virtual ~GuardedWindow() = default;
  // Shows the confirmation dialog and returns at once; `answer` is called once, with true only when
  // the user chose "Close".
  virtual void show_dialog(const char* title, const char* body, std::function<void(bool confirmed)> answer) = 0;
  // Destroys the window without a new close request; does nothing once the window is gone.
  virtual void destroy_window() = 0;
};
using GuardedWindowPtr = std::shared_ptr<GuardedWindow>;

struct WaitTiming {
  std::chrono::nanoseconds poll = std::chrono::milliseconds(20);
  std::chrono::nanoseconds limit = std::chrono::seconds(10);
  // A monotonic clock and a sleep; tests pass their own.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// For every close request, on the event loop's thread: true lets the window close now (and no job is
// registered from then on); otherwise the close is refused and, unless it is open already, the dialog
// is shown.
bool on_close_requested(const CloseGuardPtr& guard, const jobs::JobsPtr& jobs, const GuardedWindowPtr& window,
                        const WaitTiming& timing = {});
// The dialog's answer to the question `asked` (its body). What is at stake is judged again: a job may
// have finished, or a passphrase come on screen, while the dialog was open. "Close" then closes at once
// when nothing is at stake any more, asks again when the question would now be another one, and
// otherwise cancels every job and starts the waiting thread. A close that asked nothing (a stop signal)
// passes a null `asked` and is never asked again.
void on_close_answer(bool confirmed, const char* asked, const CloseGuardPtr& guard, const jobs::JobsPtr& jobs,
                     const GuardedWindowPtr& window, const WaitTiming& timing = {});
// Waits until no job is registered, at most the limit, then closes the registry to new jobs and
// destroys the window.
void wait_for_jobs_then_close(const jobs::JobsPtr& jobs, const GuardedWindowPtr& window, const WaitTiming& timing);

// Whether the page may be loaded again or replaced: not while a job runs (its progress and result
// would have nowhere to go) nor while a passphrase shown only once is on screen.
bool may_leave_page(const CloseGuard& guard, const jobs::Jobs& jobs);

// The page's process has ended, and the passphrase it showed went with it: the guard no longer believes
// one is on screen, and every job is cancelled, as nothing is left to show its result. Returns the
// notice that says what was lost, for the page loaded again (`reloading`) or for the window that can
// no longer show one.
std::string page_lost(CloseGuard& guard, jobs::Jobs& jobs, bool reloading);

// Puts the guard in front of the app's window close requests, with a GTK message dialog owned by the
// window, and in front of every reload of the page; says what was lost when the page's process ends.
// Call before app.run().
void install_close_guard(host::App& app, CloseGuardPtr guard, jobs::JobsPtr jobs);

}  // namespace close_guard
