/*
 * Keeps the two library-wide counters in function-local statics, created on first use; unloading
 * is allowed only when both read zero.
 */
#include "server_state.hpp"

namespace shell_ext {

std::atomic<uint32_t>& server_lock_count() {
  static std::atomic<uint32_t> count{0};
  return count;
}

std::atomic<uint64_t>& live_object_count() {
  static std::atomic<uint64_t> count{0};
  return count;
}

bool can_unload_now() {
  return server_lock_count().load(std::memory_order_acquire) == 0 &&
         live_object_count().load(std::memory_order_acquire) == 0;
}

}  // namespace shell_ext
