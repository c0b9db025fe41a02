#include "ops/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "kzq/utf8.hpp"
#include "ops/sentences.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

// What the mode says something other than a regular file is; empty for a regular file.
std::string_view found_at(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

NotOpened failed(kzq::IoError error) { return {std::move(error), {}, false}; }

NotOpened found_instead(mode_t mode) { return {std::nullopt, found_at(mode), S_ISDIR(mode)}; }

}  // namespace

kzq::Result<platform::File, NotOpened> open_regular_following(const fs::path& path) {
  // Opening a device can do something by itself (a tape rewinds, a terminal becomes ours), so its name
  // is refused before any open.
  auto named = platform::metadata(path);
  if (!named) return failed(std::move(named).error());
  if (!S_ISREG(named->mode)) return found_instead(named->mode);

  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(kzq::IoError::last_os_error());
  platform::File file(fd);

  // The name may have been given to something else between the look and the open.
  auto opened = file.stat();
  if (!opened) return failed(std::move(opened).error());
  if (!S_ISREG(opened->mode)) return found_instead(opened->mode);

  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(kzq::IoError::last_os_error());
  return file;
}

kzq::Result<platform::File, CommandError> open_archive_file(const fs::path& archive) {
  auto file = open_regular_following(archive);
  if (file) return std::move(file).value();
  NotOpened why = std::move(file).error();
  if (why.error) return describe_path_error(archive, std::move(*why.error));
  if (why.folder) return folder_not_archive(archive);
  return CommandError{FailureKind::Other,
                      kzq::display_path(archive) + " is " + std::string(why.found) + ", not an archive."};
}

kzq::IoResult<platform::File> share_file(const platform::File& file) {
  // The descriptor's entry in /proc names the open file itself, whatever its path has become.
  const std::string own = "/proc/self/fd/" + std::to_string(file.fd());
  int fd = -1;
  do {
    fd = ::open(own.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    platform::File again(fd);
    auto first = file.stat();
    auto second = again.stat();
    if (first && second && first->dev == second->dev && first->ino == second->ino) return again;
  }
  fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return kzq::IoError::last_os_error();
  return platform::File(fd);
}

}  // namespace ops
