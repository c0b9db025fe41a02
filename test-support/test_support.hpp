#pragma once
// Small helpers for the test programs: temporary folders, files, and running peer tools.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
std::vector<uint8_t> to_bytes(const std::string& s);
// Sets a path's access and modification times to `seconds` since the epoch, without following a link.
void set_mtime(const fs::path& path, int64_t seconds);
// Deterministic pseudo-random bytes for fixtures.
std::string pseudo_random_bytes(size_t n, uint64_t seed);

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};
// Runs argv (no shell) with optional standard input, in an optional working folder.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {}, const fs::path& cwd = {});
// True when a program is on PATH.
bool have_program(const std::string& name);
// The NUL-terminated records of bytes (what a fake program writes with printf '%s\0' "$@"); an
// unterminated tail is not a record.
std::vector<std::string> split_at_nul(const std::string& bytes);

// Permissions do not bind root, and the tests run as root on the test machines: a permission case
// runs its body in a child process as an unprivileged user instead.
struct TestUser {
  uid_t uid;
  gid_t gid;
};
// "nobody" when the tests run as root, else the current user; nothing when root has no such user to
// drop to (the caller skips, saying so).
std::optional<TestUser> unprivileged_user();
// Makes the user the owner of everything at and under `path` (links themselves, not what they point
// to), so that the child can work there. Does nothing unless the tests run as root.
void hand_over(const fs::path& path, const TestUser& user);
// Runs `body` in a forked child as `user` and returns the text it returns. The child ends with
// _exit, so nothing of the parent (temporary folders, test state) is torn down twice. Throws when
// the child cannot be made or ends without an answer.
std::string run_as(const TestUser& user, const std::function<std::string()>& body);

}  // namespace testing_support
