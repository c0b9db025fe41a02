#pragma once
// The worker threads that make keys and file data ahead of the thread that writes an archive.
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace ops {

// How many threads work ahead of each kind: one core stays with the thread that writes the archive.
inline unsigned ahead_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 8u);
}

// Starts up to `count` threads running `run`: fewer, or none, when the system gives no more. The caller
// sees how many from `threads`.
template <class Run>
void start_threads(std::vector<std::thread>& threads, unsigned count, const Run& run) {
  for (unsigned n = 0; n < count; ++n) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
}

}  // namespace ops
