#pragma once
// The registry of running jobs: ids, cancel flags, the archive names that running jobs will write, and
// the count of job threads still alive.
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

  // A new id (1, 2, ... never reused) and a fresh flag, registered under that id.
  Registration register_job();
  // Sets the job's flag; false when no job with that id is registered.
  bool cancel(uint64_t id);
  // Forgets the job; an unknown id is ignored.
  void remove(uint64_t id);
  // Sets the flag of every registered job.
  void cancel_all();
  // True when no job is registered.
  bool is_idle() const;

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
  std::atomic<uint64_t> next_id_{0};
  mutable std::mutex mutex_;  // the job list only; nothing else runs while it is held
  std::unordered_map<uint64_t, CancelFlag> flags_;
  // A lock of its own: reserving looks at the disk, which the job list's lock never waits for.
  std::mutex outputs_mutex_;
  std::set<fs::path> outputs_;
  std::atomic<uint64_t> live_threads_{0};
};

using JobsPtr = std::shared_ptr<Jobs>;

// Ends the process with `status` once the window is gone. Job threads that are still running (a job
// that ignored its cancel flag, or one still hashing its archive) would otherwise work on while the
// program's static state is torn down under them; with such threads the process ends at once without
// running that teardown. Standard streams are flushed either way.
[[noreturn]] void exit_process(const Jobs& jobs, int status);

}  // namespace jobs
