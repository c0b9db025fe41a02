#pragma once
// Running a piece of a test in a forked child whose address space is capped, so that code which
// would take far more memory than it should fails there (or is killed) instead of passing.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Why a cap on the address space cannot work in this build, or nothing when it can. The
// AddressSanitizer and ThreadSanitizer reserve terabytes of shadow memory, so under either every
// allocation would fail.
std::optional<std::string> address_space_cap_unusable();

struct ChildEnd {
  bool finished = false;  // the body returned and its text arrived whole
  std::string text;       // what the body returned
  std::string how;        // how the child ended otherwise, for the failure message
};

// Runs `body` in a forked child and returns what the body returned. With `extra_bytes`, the child's
// address space may grow by at most that much beyond what it has mapped when it starts. The child
// ends with _exit, so nothing of the parent (temporary folders, test state) is torn down twice.
ChildEnd run_in_child(const std::function<std::string()>& body, std::optional<size_t> extra_bytes = std::nullopt);

}  // namespace testing_support
