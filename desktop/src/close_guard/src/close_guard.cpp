#include "close_guard/close_guard.hpp"

#include <string_view>
#include <system_error>
#include <thread>

namespace close_guard {

const char* dialog_body(bool job_running, bool unsaved) {
  if (job_running && unsaved)
    return "A job is still running, and closing cancels it. The passphrase on screen is shown only here.";
  if (job_running) return "A job is still running. Closing cancels it.";
  return "The passphrase on screen is shown only here. Without it the archive cannot be opened. Close only if you have "
         "saved it.";
}

bool may_leave_page(const CloseGuard& guard, const jobs::Jobs& jobs) { return jobs.is_idle() && !guard.unsaved.load(); }

std::string page_lost(CloseGuard& guard, jobs::Jobs& jobs, bool reloading) {
  std::string notice = reloading ? kPageReloaded : kPageGone;
  if (guard.unsaved.exchange(false)) {
    // Cancelling the passphrase's own job (all jobs are cancelled below) leaves no archive behind, but
    // only while the job has not passed its last look at its flag: after that it makes the archive.
    const uint64_t job = guard.passphrase_job.load();
    const bool archive_unmade = job != 0 && jobs.cancel_before_last_check(job);
    notice.append(" ").append(archive_unmade ? kPassphraseLostWithItsJob : kPassphraseLost);
  }
  // A job past its last look at its flag finishes: only the jobs a stop undoes are said to be cancelled.
  if (jobs.cancel_all() != 0) notice.append(" ").append(kJobCancelled);
  return notice;
}

namespace {

void ask(const char* body, const CloseGuardPtr& guard, const jobs::JobsPtr& jobs, const GuardedWindowPtr& window,
         const WaitTiming& timing) {
  window->show_dialog(kDialogTitle, body, [body, guard, jobs, window, timing](bool confirmed) {
    on_close_answer(confirmed, body, guard, jobs, window, timing);
  });
}

}  // namespace

bool on_close_requested(const CloseGuardPtr& guard, const jobs::JobsPtr& jobs, const GuardedWindowPtr& window,
                        const WaitTiming& timing) {
  const bool unsaved = guard->unsaved.load();
  // Nothing at stake: the window closes now, and no job starts any more (a start still on its way on a
  // worker would otherwise begin as the program ends).
  if (!unsaved && jobs->close_if_idle()) return true;
  const bool job_running = !jobs->is_idle();
  if (!job_running && !unsaved) {
    jobs->close();  // the job ended between the two looks
    return true;
  }
  if (guard->prompting.exchange(true)) return false;  // the dialog is open: refused without a second one
  ask(dialog_body(job_running, unsaved), guard, jobs, window, timing);
  return false;
}

void on_close_answer(bool confirmed, const char* asked, const CloseGuardPtr& guard, const jobs::JobsPtr& jobs,
                     const GuardedWindowPtr& window, const WaitTiming& timing) {
  guard->prompting.store(false);
  if (!confirmed) return;
  // The user agreed to lose what the question named; a job that finished meanwhile has made an archive
  // whose passphrase the question may not have been about.
  const bool job_running = !jobs->is_idle();
  const bool unsaved = guard->unsaved.load();
  if (asked != nullptr && (job_running || unsaved) && std::string_view(dialog_body(job_running, unsaved)) != asked) {
    if (!guard->prompting.exchange(true)) ask(dialog_body(job_running, unsaved), guard, jobs, window, timing);
    return;
  }
  jobs->cancel_all();
  try {
    std::thread([jobs, window, timing] { wait_for_jobs_then_close(jobs, window, timing); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: close now rather than leave the confirmed close undone.
    window->destroy_window();
  }
}

void wait_for_jobs_then_close(const jobs::JobsPtr& jobs, const GuardedWindowPtr& window, const WaitTiming& timing) {
  const auto deadline = timing.now() + timing.limit;
  while (!jobs->is_idle() && timing.now() < deadline) {
    if (timing.sleep) {
      timing.sleep(timing.poll);
    } else {
      std::this_thread::sleep_for(timing.poll);
    }
  }
  jobs->close();
  window->destroy_window();
}

}  // namespace close_guard
