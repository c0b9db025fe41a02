#pragma once
// What the whole library shares: the host's lock count and the number of its objects still alive, which
// together decide whether the library may be unloaded.
#include <atomic>
#include <cstdint>

namespace shell_ext {

// Changed only by the class factory's LockServer; an unbalanced unlock wraps, as the host asked for it.
std::atomic<uint32_t>& server_lock_count();
// Every object whose code lives in this library while it exists: commands, enumerators, factories and
// weak references. Their vtables point into the library, so it must stay loaded until they are gone.
std::atomic<uint64_t>& live_object_count();

class LiveObject {
 public:
  LiveObject() { live_object_count().fetch_add(1, std::memory_order_relaxed); }
  ~LiveObject() { live_object_count().fetch_sub(1, std::memory_order_release); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

bool can_unload_now();

}  // namespace shell_ext
