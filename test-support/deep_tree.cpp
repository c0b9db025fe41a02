/*
 * Builds and checks folder chains too deep for a whole path by working only through directory
 * descriptors. Each level is made and opened relative to the one above with the *at calls, so no
 * path longer than one name is ever formed. make_deep_tree and is_deep_tree walk the same shape,
 * keeping only the current level's descriptor between steps. ScopedMount mounts a tmpfs, a bind
 * mount or a bindfs FUSE mount and detaches it lazily when it goes or on unmount.
 * enter_own_mount_namespace gives a forked child a user and mount namespace where such mounts are
 * allowed.
 */
#include "deep_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"

namespace testing_support {

namespace {

int open_folder(int at, const char* name) {
  // With O_NOFOLLOW a symlink in place of the folder fails instead of being followed, so a walk
  // stays inside the tree; callers test for -1.
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so "." is reopened to
  // leave the caller's `folder` open for the next openat.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
  if (stream == nullptr) {
    if (copy >= 0) ::close(copy);
    // A folder that cannot be listed gives a one-name list rather than an empty one, so it does
    // not pass for an empty folder.
    return {"?"};
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

}  // namespace

void make_deep_tree(const fs::path& root, size_t levels, const std::string& name, const std::string& file,
                    const std::string& bytes, const std::string& beside) {
  // Only the root is opened by path; every level below is reached through its parent's descriptor.
  int current = open_folder(AT_FDCWD, root.c_str());
  if (current < 0) throw std::runtime_error("cannot open " + root.string());
  for (size_t i = 0; i < levels; ++i) {
    if (!beside.empty()) {
      // O_EXCL makes an existing file of that name an error, so building over an existing tree
      // throws instead of reusing it.
      const int fd = ::openat(current, beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot make the file beside level " + std::to_string(i));
      ::close(fd);
    }
    // If mkdirat fails, next is -1 and the throw below reports its errno. The parent is closed
    // before that check, so a throw leaks nothing; with levels = 3 the loop makes name, then name
    // inside it, then a third, keeping one descriptor between steps.
    const int next = ::mkdirat(current, name.c_str(), 0755) == 0 ? open_folder(current, name.c_str()) : -1;
    ::close(current);
    if (next < 0) throw std::runtime_error("cannot make level " + std::to_string(i) + ": " + std::strerror(errno));
    current = next;
  }
  const int fd = ::openat(current, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ::close(current);
  // A short write counts as failure, and the descriptor is closed before throwing.
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot write the deepest file");
  }
  ::close(fd);
}

bool is_deep_tree(const fs::path& root, size_t levels, const std::string& name, const std::string& file,
                  const std::string& bytes, const std::string& beside) {
  // readdir gives names in no set order, so both lists are sorted before comparing; with name "d"
  // and beside "a" the expected list is {"a", "d"}.
  std::vector<std::string> expected{name};
  if (!beside.empty()) expected.push_back(beside);
  std::sort(expected.begin(), expected.end());
  int current = open_folder(AT_FDCWD, root.c_str());
  // A level with any extra or missing entry makes next -1, which ends the loop and makes the
  // result false.
  for (size_t i = 0; i < levels && current >= 0; ++i) {
    std::vector<std::string> names = names_in(current);
    std::sort(names.begin(), names.end());
    const bool only_next = names == expected;
    const int next = only_next ? open_folder(current, name.c_str()) : -1;
    ::close(current);
    current = next;
  }
  if (current < 0) return false;
  bool same = names_in(current) == std::vector<std::string>{file};
  // O_NOFOLLOW rejects a symlink standing where the file should be.
  const int fd = same ? ::openat(current, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  ::close(current);
  if (fd < 0) return false;
  // One byte more than expected is asked for, so a longer file is caught: with bytes "abc" the
  // buffer holds 4, a file "abcd" reads 4 and fails the size check.
  std::string read(bytes.size() + 1, '\0');
  const ssize_t n = ::read(fd, read.data(), read.size());
  ::close(fd);
  return n == static_cast<ssize_t>(bytes.size()) && read.compare(0, bytes.size(), bytes) == 0;
}

ScopedMount ScopedMount::tmpfs(const fs::path& at) {
  ScopedMount m;
  m.at_ = at;
  // The size option limits the tmpfs to 1 MiB; errno is taken at once, before anything else can
  // change it.
  m.mounted_ = ::mount("nebbet-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (!m.mounted_) m.why_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
  return m;
}

ScopedMount ScopedMount::bind(const fs::path& from, const fs::path& at) {
  ScopedMount m;
  m.at_ = at;
  m.mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!m.mounted_) m.why_ = std::string("a bind mount was refused: ") + std::strerror(errno);
  return m;
}

ScopedMount ScopedMount::bindfs(const fs::path& from, const fs::path& at) {
  ScopedMount m;
  m.at_ = at;
  // Each requirement is checked in turn so why() names the one that is missing; in every refused
  // case mounted_ stays false and the destructor does nothing.
  if (!have_program("bindfs")) {
    m.why_ = "bindfs is not installed (Debian package bindfs)";
  } else if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    m.why_ = "this machine offers no /dev/fuse to mount a FUSE file system with";
  } else {
    const RunResult r = run({"bindfs", from.string(), at.string()});
    m.mounted_ = r.exit_code == 0;
    if (!m.mounted_) m.why_ = "bindfs could not mount here: " + r.err;
  }
  return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : at_(std::move(other.at_)), mounted_(other.mounted_), why_(std::move(other.why_)) {
  // The moved-from object is marked unmounted so only the new owner detaches.
  other.mounted_ = false;
}

ScopedMount::~ScopedMount() {
  // MNT_DETACH detaches even while something inside is still in use; a failure here is not
  // reported.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

// at_ may no longer name the mount after its folder was renamed, so the caller passes the current
// place; clearing mounted_ keeps the destructor from trying again.
void ScopedMount::unmount(const fs::path& now_at) {
  if (!mounted_) return;
  ::umount2(now_at.c_str(), MNT_DETACH);
  mounted_ = false;
}

namespace {

bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Success only when the whole text goes out in a single write.
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

}  // namespace

std::optional<std::string> enter_own_mount_namespace() {
  // The ids are read before unshare, because once inside the new user namespace they are not
  // mapped until the map files below are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // A process that has changed its user is not dumpable, and its /proc files are then root's, the map
  // files below among them.
  (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("a user and mount namespace of its own was refused: ") + std::strerror(errno);
  }
  // Each map gives one id: with uid 1000 the text is "0 1000 1\n", root inside being that user
  // outside. setgroups must say deny before an unprivileged process may write gid_map, hence it
  // comes first.
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    return std::string("the user namespace's maps could not be written: ") + std::strerror(errno);
  }
  // Marking every mount below / private keeps mounts made here from propagating back to the
  // parent's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("the mount namespace could not be made private: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace testing_support
