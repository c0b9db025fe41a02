#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "kzq/platform.hpp"

namespace kzq::platform {

namespace {

Metadata from_stat(const struct stat& st) {
  Metadata m;
  if (S_ISREG(st.st_mode)) {
    m.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    m.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    m.type = FileType::Symlink;
  } else {
    m.type = FileType::Other;
  }
  m.size = static_cast<uint64_t>(st.st_size);
  m.mtime_sec = st.st_mtim.tv_sec;
  m.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  m.mode = st.st_mode;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  return m;
}

IoResult<File> open_fd_at(int dir, const fs::path& path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::openat(dir, path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return IoError::last_os_error();
  }
}

IoResult<File> open_fd(const fs::path& path, int flags, mode_t mode = 0) {
  return open_fd_at(AT_FDCWD, path, flags, mode);
}

int dir_fd(const File* folder) { return folder == nullptr ? AT_FDCWD : folder->fd(); }

// Names of entries in an open folder stream, which is closed afterwards.
IoResult<std::vector<std::string>> read_names(DIR* stream) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      int code = errno;
      ::closedir(stream);
      if (code != 0) return IoError::from_os(code);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

// Only a regular file is kept; the descriptor is made blocking again for reading.
IoResult<File> keep_regular(File f) {
  KZQ_TRY_ASSIGN(Metadata m, f.stat());
  if (!m.is_file()) return IoError::fixed(IoKind::InvalidInput, "not a regular file");
  int flags = ::fcntl(f.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return IoError::last_os_error();
  return f;
}

}  // namespace

IoResult<Metadata> symlink_metadata(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return IoError::last_os_error();
  return from_stat(st);
}

IoResult<Metadata> metadata(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return IoError::last_os_error();
  return from_stat(st);
}

bool exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

IoResult<File> File::open_regular(const fs::path& path) { return open_regular_at(nullptr, path); }

IoResult<File> File::open_regular_at(const File* folder, const fs::path& name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link swapped in is refused.
  KZQ_TRY_ASSIGN(File f, open_fd_at(dir_fd(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  return keep_regular(std::move(f));
}

IoResult<File> File::open_dir_at(const File* folder, const fs::path& name) {
  return open_fd_at(dir_fd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

IoResult<File> File::open_dir_path_at(const File* folder, const fs::path& name) {
  return open_fd_at(dir_fd(folder), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
}

IoResult<File> File::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return IoError::last_os_error();
  return File(fd);
}

IoResult<Metadata> symlink_metadata_at(const File* folder, const fs::path& name) {
  struct stat st {};
  if (::fstatat(dir_fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return IoError::last_os_error();
  return from_stat(st);
}

IoResult<File> File::open_read(const fs::path& path) {
  // O_NONBLOCK only for the open: an archive path naming a FIFO must not wait for a writer.
  KZQ_TRY_ASSIGN(File f, open_fd(path, O_RDONLY | O_NONBLOCK));
  int flags = ::fcntl(f.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return IoError::last_os_error();
  return f;
}

IoResult<File> File::create_new(const fs::path& path, mode_t mode) {
  return open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

IoResult<File> File::create_new_at(const File& folder, const fs::path& name, mode_t mode) {
  return open_fd_at(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

IoResult<File> File::open_dir(const fs::path& path) { return open_fd(path, O_RDONLY | O_DIRECTORY); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<void> File::close() {
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error; never retry it.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return IoError::last_os_error();
  return {};
}

IoResult<size_t> File::read(Bytes buf) {
  ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n < 0) return IoError::last_os_error();
  return static_cast<size_t>(n);
}

IoResult<size_t> File::write(ConstBytes data) {
  ssize_t n = ::write(fd_, data.data(), data.size());
  if (n < 0) return IoError::last_os_error();
  return static_cast<size_t>(n);
}

IoResult<size_t> File::read_at(uint64_t offset, Bytes buf) {
  ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
  if (n < 0) return IoError::last_os_error();
  return static_cast<size_t>(n);
}

IoResult<Metadata> File::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return IoError::last_os_error();
  return from_stat(st);
}

IoResult<void> File::sync() {
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return IoError::last_os_error();
  }
  return {};
}

IoResult<void> File::set_mtime(int64_t sec, uint32_t nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  if (::futimens(fd_, times) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> File::truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> File::seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return IoError::last_os_error();
  return {};
}

namespace {

RenameHook& rename_hook() {
  static RenameHook hook;
  return hook;
}

std::atomic<bool> g_noreplace_unsupported{false};

// The path a test sees for a name in an open folder: the folder's own path, as the system keeps it.
fs::path shown_path(const File* folder, const fs::path& name) {
  if (folder == nullptr) return name;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder->fd());
  std::error_code ec;
  fs::path at = fs::read_symlink(link, ec);
  return ec ? name : at / name;
}

void before_rename(const File* from_dir, const fs::path& from, const File* to_dir, const fs::path& to) {
  if (const RenameHook& hook = rename_hook()) hook(shown_path(from_dir, from), shown_path(to_dir, to));
}

// For a file system whose rename has no no-replace flag (NFS, 9p, many FUSE mounts). A file is
// linked under the new name, which the system refuses when anything is there, and only then
// unlinked under the old one. A folder cannot be linked: a look, then a plain rename, both relative
// to the open folders, so only an item made in that very folder in between could be replaced.
IoResult<void> rename_noreplace_fallback(int from_fd, const fs::path& from, int to_fd, const fs::path& to) {
  struct stat st {};
  if (::fstatat(from_fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return IoError::last_os_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(from_fd, from.c_str(), to_fd, to.c_str(), 0) == 0) {
      if (::unlinkat(from_fd, from.c_str(), 0) == 0) return {};
      // Two names for one file would leave the caller's clean-up to delete the only copy.
      IoError error = IoError::last_os_error();
      (void)::unlinkat(to_fd, to.c_str(), 0);
      return error;
    }
    // A file system without hard links goes on as for a folder; everything else is the answer.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
      return IoError::last_os_error();
    }
  }
  struct stat there {};
  if (::fstatat(to_fd, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return IoError::from_os(EEXIST);
  if (errno != ENOENT) return IoError::last_os_error();
  if (::renameat(from_fd, from.c_str(), to_fd, to.c_str()) != 0) return IoError::last_os_error();
  return {};
}

}  // namespace

void set_rename_hook_for_tests(RenameHook hook) { rename_hook() = std::move(hook); }

void set_noreplace_unsupported_for_tests(bool unsupported) {
  g_noreplace_unsupported.store(unsupported, std::memory_order_relaxed);
}

IoResult<void> rename_noreplace(const fs::path& from, const fs::path& to) {
  return rename_noreplace_at(nullptr, from, nullptr, to);
}

IoResult<void> rename_replace(const fs::path& from, const fs::path& to) {
  return rename_replace_at(nullptr, from, nullptr, to);
}

IoResult<void> rename_noreplace_at(const File* from_dir, const fs::path& from, const File* to_dir, const fs::path& to) {
  before_rename(from_dir, from, to_dir, to);
  const int from_fd = dir_fd(from_dir);
  const int to_fd = dir_fd(to_dir);
  int failed = 0;
  if (g_noreplace_unsupported.load(std::memory_order_relaxed)) {
    failed = EINVAL;
  } else if (::renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE) != 0) {
    failed = errno;
  }
  if (failed == 0) return {};
  if (failed == EINVAL) return rename_noreplace_fallback(from_fd, from, to_fd, to);
  return IoError::from_os(failed);
}

IoResult<void> rename_replace_at(const File* from_dir, const fs::path& from, const File* to_dir, const fs::path& to) {
  before_rename(from_dir, from, to_dir, to);
  if (::renameat(dir_fd(from_dir), from.c_str(), dir_fd(to_dir), to.c_str()) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> remove_dir(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> remove_file_at(const File& folder, const fs::path& name) {
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> remove_dir_at(const File& folder, const fs::path& name) {
  if (::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> make_dir(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return IoError::last_os_error();
  return {};
}

IoResult<void> make_dir_at(const File& folder, const fs::path& name, mode_t mode) {
  if (::mkdirat(folder.fd(), name.c_str(), mode) != 0) return IoError::last_os_error();
  return {};
}

IoResult<std::vector<std::string>> list_dir(const fs::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::last_os_error();
  DIR* stream = ::fdopendir(fd);  // owns the descriptor from here on
  if (stream == nullptr) {
    IoError error = IoError::last_os_error();
    ::close(fd);
    return error;
  }
  return read_names(stream);
}

IoResult<std::vector<std::string>> list_dir(const File& folder) {
  // A fresh descriptor of the same folder: the stream owns and moves its own, not the caller's.
  int fd = -1;
  do {
    fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::last_os_error();
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    IoError error = IoError::last_os_error();
    ::close(fd);
    return error;
  }
  return read_names(stream);
}

IoResult<uint64_t> free_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return IoError::last_os_error();
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

size_t name_limit(const fs::path& folder) {
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // -1 with errno unchanged: the file system sets no limit of its own.
  return limit > 0 ? static_cast<size_t>(limit) : kDefaultNameLimit;
}

bool raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

IoResult<fs::path> canonical(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return IoError::last_os_error();
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace kzq::platform
