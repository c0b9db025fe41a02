#include "launch.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "selection.hpp"

namespace shell_ext {

namespace {

// Closes a descriptor however a path leaves it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int* out() { return &fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const char module_marker = 0;  // an address inside this library, for dladdr

void write_errno_and_exit(int fd, int code) {
  int error = errno;
  [[maybe_unused]] ssize_t n = ::write(fd, &error, sizeof error);
  ::_exit(code);
}

// Writes data with SIGPIPE blocked on this thread, so that a program that stops reading ends the write
// with EPIPE instead of ending the host; a SIGPIPE raised here is taken off the thread before the old
// mask returns.
bool write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = write_all(fd, data, kStdinStallMillis);
  int error = errno;
  if (!ok && error == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = error;
  return ok;
}

// Closes every descriptor from 3 up except `keep`, so that the program inherits none of the host's
// (a file manager holds sockets, files and pipes of its own). Async-signal-safe: runs between fork and
// exec. Without close_range (kernels before 5.9) each number below max_fd is closed in turn.
void close_inherited_descriptors(int keep, int max_fd) {
  auto close_span = [max_fd](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
  };
  if (keep >= 3) {
    close_span(3, static_cast<unsigned>(keep) - 1);
    close_span(static_cast<unsigned>(keep) + 1, ~0u);
  } else {
    close_span(3, ~0u);
  }
}

}  // namespace

const char* verb_word(unsigned verb) {
  switch (verb) {
    case 0: return "encrypt";
    case 1: return "encrypt-zip";
    default: return "extract";
  }
}

size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (char ch : utf8) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      units += 1;
    } else if (b < 0xC0) {
      // a continuation byte: its character is counted at its lead byte
    } else if (b < 0xF0) {
      units += 1;
    } else {
      units += 2;
    }
  }
  return units;
}

namespace {

size_t command_line_estimate(const std::vector<std::string>& paths) {
  size_t estimate = 0;
  for (const std::string& path : paths) estimate += utf16_units(path) + 3;
  return estimate;
}

}  // namespace

bool can_hand_on(const std::vector<std::string>& paths) {
  if (command_line_estimate(paths) <= kCommandLineLimit) return true;
  // The program would read only the first kStdinLimit bytes and never know the rest was meant too.
  size_t text_size = 0;
  for (const std::string& path : paths) text_size += path.size() + 1;
  if (text_size > kStdinLimit) return false;
  // File names here may hold "\n" and "\r", which the program's line reading would turn into other
  // paths than the ones chosen; such a selection is refused rather than mangled.
  for (const std::string& path : paths) {
    if (path.find('\n') != std::string::npos || (!path.empty() && path.back() == '\r')) return false;
  }
  return true;
}

bool can_launch(unsigned verb, const std::vector<std::string>& paths) {
  return verb <= 2 && suits_verb(verb, paths) && can_hand_on(paths);
}

std::optional<LaunchArguments> build_launch_arguments(unsigned verb, const std::vector<std::string>& paths) {
  if (!can_launch(verb, paths)) return std::nullopt;
  LaunchArguments launch;
  launch.args.emplace_back(verb_word(verb));
  if (command_line_estimate(paths) <= kCommandLineLimit) {
    launch.args.insert(launch.args.end(), paths.begin(), paths.end());
    return launch;
  }
  std::string text;
  size_t text_size = 0;
  for (const std::string& path : paths) text_size += path.size() + 1;
  text.reserve(text_size);
  for (const std::string& path : paths) {
    text += path;
    text += '\n';
  }
  launch.args.emplace_back(kPathsFromStdin);
  launch.stdin_text = std::move(text);
  return launch;
}

std::optional<std::string> module_folder() {
  Dl_info info{};
  if (dladdr(&module_marker, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  char* real = ::realpath(info.dli_fname, nullptr);
  if (real == nullptr) return std::nullopt;
  std::string path(real);
  std::free(real);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> desktop_program_path() {
  std::optional<std::string> folder = module_folder();
  if (!folder) return std::nullopt;
  if (folder->back() != '/') *folder += '/';
  return *folder + kDesktopProgramName;
}

bool write_all(int fd, std::string_view data, int stall_millis) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, stall_millis);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

bool start_detached(const std::string& program, const std::vector<std::string>& args, int stdin_fd) {
  // Everything the children use is made here: after fork only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  Fd report_read(report[0]), report_write(report[1]);

  // No handler of the host may run in a child before exec.
  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t middle = ::fork();
  if (middle == 0) {
    // The middle child only forks the program's process and ends, so the program is adopted by the
    // system (or the host's subreaper) and never lingers as a zombie of the host.
    pid_t program_pid = ::_Fork();
    if (program_pid < 0) write_errno_and_exit(report_write.get(), 1);
    if (program_pid > 0) ::_exit(0);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction action {};
      if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigaction(sig, &action, nullptr);
      }
    }
    if (stdin_fd >= 0) {
      // dup2 leaves the new descriptor open across exec; one already at 0 needs its flag cleared.
      if (stdin_fd == 0) {
        if (::fcntl(0, F_SETFD, 0) != 0) write_errno_and_exit(report_write.get(), 127);
      } else if (::dup2(stdin_fd, 0) < 0) {
        write_errno_and_exit(report_write.get(), 127);
      }
    }
    // The report pipe stays open until exec, which closes it (it is close-on-exec).
    close_inherited_descriptors(report_write.get(), max_fd);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::execv(program.c_str(), argv.data());
    write_errno_and_exit(report_write.get(), 127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  report_write.reset();
  if (middle < 0) {
    errno = fork_error;
    return false;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes without a word when exec succeeds; otherwise it carries the errno.
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != 0) {
    errno = got == sizeof error ? error : EIO;
    return false;
  }
  return true;
}

HRESULT launch_desktop_app(unsigned verb, IShellItemArray* items) {
  try {
    std::optional<LaunchArguments> launch = build_launch_arguments(verb, selected_paths(items));
    if (!launch) return E_FAIL;
    std::optional<std::string> program = desktop_program_path();
    if (!program) return E_FAIL;
    if (!launch->stdin_text) return start_detached(*program, launch->args, -1) ? S_OK : E_FAIL;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return E_FAIL;
    Fd read_end(ends[0]), write_end(ends[1]);
    int flags = ::fcntl(write_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) return E_FAIL;
    if (!start_detached(*program, launch->args, read_end.get())) return E_FAIL;
    // Only the program may hold the reading end now, so its exit ends our write with EPIPE.
    read_end.reset();
    bool written = write_without_sigpipe(write_end.get(), *launch->stdin_text);
    write_end.reset();
    return written ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace shell_ext
