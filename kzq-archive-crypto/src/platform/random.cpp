/*
 * Fills a buffer with system random bytes from getrandom, retrying after interruptions and short
 * reads until full.
 */
#include <sys/random.h>

#include <cerrno>

#include "kzq/platform.hpp"

namespace kzq::platform {

IoResult<void> fill_random(Bytes buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last_os_error();
    }
    filled += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kzq::platform
