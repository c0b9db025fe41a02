/*
 * Keeps the registry of running jobs: each id maps to its cancel flag and whether it has passed
 * its last check, under one mutex that also guards the closed state, while a second mutex guards
 * the set of reserved output names. A job is registered, can be cancelled until pass_last_check
 * marks it, and is removed when it ends. Closing stops further registrations.
 */
#include "jobs/jobs.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ops/naming.hpp"

namespace jobs {

Jobs::Registration Jobs::register_job() {
  // Ids start at 1, because 0 means refused. The counter moves even when the registry turns out to
  // be closed.
  const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  CancelFlag flag = std::make_shared<std::atomic<uint8_t>>(0);
  {
    std::lock_guard lock(mutex_);
    // A default Registration, whose id of 0 tells the caller that no job may start any more.
    if (closed_) return {};
    jobs_.emplace(id, Entry{flag, false});
  }
  return {id, std::move(flag)};
}

bool Jobs::cancel(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  // A job past its last check still counts as found, but its flag is left unset.
  if (!it->second.past_last_check) it->second.cancel->store(1, std::memory_order_relaxed);
  return true;
}

void Jobs::remove(uint64_t id) {
  // Declared before the lock, so the flag's last reference is dropped after the mutex is released.
  CancelFlag dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  dropped = std::move(it->second.cancel);
  jobs_.erase(it);
}

size_t Jobs::cancel_all() {
  std::lock_guard lock(mutex_);
  size_t stopped = 0;
  for (auto& [id, job] : jobs_) {
    if (job.past_last_check) continue;
    job.cancel->store(1, std::memory_order_relaxed);
    ++stopped;
  }
  return stopped;
}

bool Jobs::is_idle() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty();
}

bool Jobs::pass_last_check(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  // A cancel already asked for wins: the job is not marked, so it still stops.
  if (it == jobs_.end() || it->second.cancel->load(std::memory_order_relaxed) != 0) return false;
  it->second.past_last_check = true;
  return true;
}

bool Jobs::cancel_before_last_check(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.past_last_check) return false;
  it->second.cancel->store(1, std::memory_order_relaxed);
  return true;
}

void Jobs::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool Jobs::close_if_idle() {
  std::lock_guard lock(mutex_);
  if (!jobs_.empty()) return false;
  closed_ = true;
  return true;
}

fs::path Jobs::reserve_output(const fs::path& path) {
  std::lock_guard lock(outputs_mutex_);
  // Picks a name that no other job has reserved, and holds it until release_output.
  fs::path free = ops::unique_path(path, [&](const fs::path& candidate) { return outputs_.count(candidate) != 0; });
  outputs_.insert(free);
  return free;
}

void Jobs::release_output(const fs::path& path) {
  std::lock_guard lock(outputs_mutex_);
  outputs_.erase(path);
}

void exit_process(const Jobs& jobs, int status, bool others_busy) {
  // std::exit runs static destructors only when no thread may still use them. Otherwise the
  // streams are flushed by hand, and _Exit skips those destructors.
  if (jobs.live_threads() == 0 && !others_busy) std::exit(status);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace jobs
