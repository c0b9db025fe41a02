#pragma once
// The registry of running jobs: ids, cancel flags, whether a job has passed its last look at its flag,
// the archive names that running jobs will write, and the count of job threads still alive.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace jobs {

namespace fs = std::filesystem;

// One job's stop request, shared by the registry and the job's thread; the archive library reads it as
// its cancel flag. Once set it stays set.
using CancelFlag = std::shared_ptr<std::atomic<uint8_t>>;

class Jobs {
 public:
  struct Registration {
    uint64_t id = 0;
    CancelFlag cancel;
  };

  // A new id (1, 2, ... never reused) and a fresh flag, registered under that id. Once the registry is
  // closed, nothing is registered: the id is 0 and the flag null.
  Registration register_job();
  // Asks the job to stop; false when no job with that id is registered. A job past its last look at
  // its flag finishes whatever is asked, so its flag is left alone.
  bool cancel(uint64_t id);
  // Forgets the job; an unknown id is ignored.
  void remove(uint64_t id);
  // Asks every registered job to stop (as cancel does); the number of them that a stop still undoes
  // (those not past their last look at their flag).
  size_t cancel_all();
  // True when no job is registered.
  bool is_idle() const;

  // Called by the job as it looks at its flag for the last time: true when it was not asked to stop,
  // and from then on it finishes what it does (its archive is made unless something fails); false
  // when it was asked to stop (it stops at that look) or is not registered.
  bool pass_last_check(uint64_t id);
  // Asks the job to stop only while that still undoes it: true when it is registered and has not
  // passed its last look at its flag, so it makes nothing; false otherwise (nothing is changed).
  bool cancel_before_last_check(uint64_t id);

  // The program is ending: from now on no job is registered. close_if_idle does so only when no job
  // is registered, in one step with that look (a job start on a worker thread cannot slip in between);
  // true when it did.
  void close();
  bool close_if_idle();

  // A free archive path: `path`, or "stem (n).ext", that is neither on disk nor the output of a job
  // still running; it stays reserved until release_output. Two jobs started in quick succession thus
  // never write the same name.
  fs::path reserve_output(const fs::path& path);
  void release_output(const fs::path& path);

  // Job threads that have not finished yet (registered or not).
  void thread_started() { live_threads_.fetch_add(1, std::memory_order_acq_rel); }
  void thread_ended() { live_threads_.fetch_sub(1, std::memory_order_acq_rel); }
  uint64_t live_threads() const { return live_threads_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    CancelFlag cancel;
    bool past_last_check = false;
  };

  std::atomic<uint64_t> next_id_{0};
  mutable std::mutex mutex_;  // the job list only; nothing else runs while it is held
  std::unordered_map<uint64_t, Entry> jobs_;
  bool closed_ = false;
  // A lock of its own: reserving looks at the disk, which the job list's lock never waits for.
  std::mutex outputs_mutex_;
  std::set<fs::path> outputs_;
  std::atomic<uint64_t> live_threads_{0};
};

using JobsPtr = std::shared_ptr<Jobs>;

// Ends the process with `status` once the window is gone. Job threads that are still running (a job
// that ignored its cancel flag, or one still hashing its archive), and other threads still at work
// (`others_busy`: a command's read that hangs on a stalled mount), would otherwise work on while the
// program's static state is torn down under them, or keep a sanitizer's exit check waiting for them
// forever; with such threads the process ends at once without running that teardown. Standard streams
// are flushed either way.
[[noreturn]] void exit_process(const Jobs& jobs, int status, bool others_busy = false);

}  // namespace jobs
