#include "jobs/jobs.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ops/naming.hpp"

namespace jobs {

Jobs::Registration Jobs::register_job() {
  const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  CancelFlag flag = std::make_shared<std::atomic<uint8_t>>(0);
  {
    std::lock_guard lock(mutex_);
    flags_.emplace(id, flag);
  }
  return {id, std::move(flag)};
}

bool Jobs::cancel(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(id);
  if (it == flags_.end()) return false;
  it->second->store(1, std::memory_order_relaxed);
  return true;
}

void Jobs::remove(uint64_t id) {
  CancelFlag dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = flags_.find(id);
  if (it == flags_.end()) return;
  dropped = std::move(it->second);
  flags_.erase(it);
}

void Jobs::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, flag] : flags_) flag->store(1, std::memory_order_relaxed);
}

bool Jobs::is_idle() const {
  std::lock_guard lock(mutex_);
  return flags_.empty();
}

fs::path Jobs::reserve_output(const fs::path& path) {
  std::lock_guard lock(outputs_mutex_);
  fs::path free = ops::unique_path(path, [&](const fs::path& candidate) { return outputs_.count(candidate) != 0; });
  outputs_.insert(free);
  return free;
}

void Jobs::release_output(const fs::path& path) {
  std::lock_guard lock(outputs_mutex_);
  outputs_.erase(path);
}

void exit_process(const Jobs& jobs, int status) {
  if (jobs.live_threads() == 0) std::exit(status);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace jobs
