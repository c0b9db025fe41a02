/*
 * Starts the program under test as a child process, either with each standard stream set up as the
 * test asks (run_child) or on a pseudo-terminal (PtyChild). run_child opens every child descriptor
 * in the parent, forks, moves them to 0–2 in the child, then writes standard input and collects
 * both outputs in one poll loop until all are closed, and only then reaps the child. PtyChild
 * keeps the master side and the pid. expect and finish read the terminal into output_ under the
 * kSafeguard deadline, send types keys, and the destructor kills and reaps a child that finish
 * never saw end. exec_child is the last step in every child: optional descriptor limit, default
 * signals, empty mask, working directory, exec.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <thread>

namespace console_test {

namespace {

// How long a child is given to say or do what is awaited: far above what any run takes, even many times
// slower than usual on a loaded machine, yet below the test's own limit, so that a child that hangs is
// still ended and reported with its output.
constexpr std::chrono::seconds kSafeguard{240};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const fs::path& cwd,
                             const std::optional<OpenFileLimit>& open_files = std::nullopt) {
  if (open_files) {
    // Set in the child only, so the limit binds the program under test and not the test process;
    // exit code 125 tells a failed limit apart from a failed chdir (126) and a failed exec (127).
    const struct rlimit limit { static_cast<rlim_t>(open_files->soft), static_cast<rlim_t>(open_files->hard) };
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored dispositions survive exec, and run_child ignores SIGPIPE in the test process before
  // later forks, so each signal is reset here; the calls for signals that cannot be changed fail
  // and are not checked.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // The blocked mask is inherited across exec too; clearing it lets the stop signals that tests
  // send reach the program.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An empty cwd leaves the child in the test process's own directory.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> args;
  // execvp takes non-const pointers; they point into the strings owned by argv, and the list ends
  // with the null pointer execvp requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int open_or_throw(const char* path, int flags) {
  // O_CLOEXEC keeps each descriptor opened here out of any exec'd program; a child gets one only
  // through dup2, whose copy does not carry the flag. The 0600 mode applies only when O_CREAT is
  // passed.
  const int fd = ::open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + path);
  return fd;
}

}  // namespace

std::string kzq_zip_program() { return KZQ_ZIP_PROGRAM; }

RunResult run_child(const std::vector<std::string>& argv, const ChildSetup& setup) {
  // The descriptor each standard stream gets in the child (-1: closed), and the parent's ends.
  int child_fd[3] = {-1, -1, -1};
  int in_write = -1;
  int out_read[3] = {-1, -1, -1};
  std::vector<int> parent_closes;

  // For a pipe, the child reads p[0] and the parent keeps p[1] to write `setup.input`.
  switch (setup.in) {
    case Stream::Pipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      child_fd[0] = p[0];
      in_write = p[1];
      break;
    }
    case Stream::DevZero: child_fd[0] = open_or_throw("/dev/zero", O_RDONLY); break;
    case Stream::File: child_fd[0] = open_or_throw(setup.input_file.c_str(), O_RDONLY); break;
    case Stream::Closed: break;
    // Output-only modes such as GonePipe or DevFull are rejected for standard input.
    default: throw std::invalid_argument("no such standard input");
  }
  // Standard output and error are handled alike; out_read[0] is never used.
  for (int fd : {1, 2}) {
    const Stream mode = fd == 1 ? setup.out : setup.err;
    switch (mode) {
      case Stream::Pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        child_fd[fd] = p[1];
        out_read[fd] = p[0];
        break;
      }
      // The read end is closed before the fork, so the child's first write to this stream fails
      // with EPIPE, or with the default disposition kills it by SIGPIPE, which shows as exit code
      // -1.
      case Stream::GonePipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(p[0]);
        child_fd[fd] = p[1];
        break;
      }
      case Stream::DevFull: child_fd[fd] = open_or_throw("/dev/full", O_WRONLY); break;
      case Stream::Closed: break;
      default: throw std::invalid_argument("no such output");
    }
  }

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A session of its own: no controlling terminal, so /dev/tty cannot be opened.
    ::setsid();
    // Every source descriptor is above 2 and close-on-exec, so the copies cannot collide.
    for (int fd = 0; fd <= 2; ++fd) {
      // A Closed stream leaves the slot shut in the child, so the program sees EBADF there.
      if (child_fd[fd] >= 0) {
        ::dup2(child_fd[fd], fd);
      } else {
        ::close(fd);
      }
    }
    exec_child(argv, setup.cwd, setup.open_files);
  }
  // The parent drops the child's ends; otherwise it would itself hold a write end of each output
  // pipe, no read would ever return end of file and the loop below would never end.
  for (int fd : child_fd) {
    if (fd >= 0) ::close(fd);
  }

  RunResult result;
  size_t written = 0;
  const std::string& input = setup.input;
  // With nothing to send, the child sees end of input on its first read and the loop never waits
  // for POLLOUT.
  if (in_write >= 0 && input.empty()) {
    ::close(in_write);
    in_write = -1;
  }
  // The child may stop reading early; its gone reader must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  char buf[65536];
  // Outputs are drained while input is written, so a child that fills an output pipe cannot stall
  // on the parent; the loop ends when both outputs reached end of file and input is fully written
  // or abandoned.
  while (out_read[1] >= 0 || out_read[2] >= 0 || in_write >= 0) {
    std::vector<pollfd> p;
    for (int fd : {1, 2}) {
      if (out_read[fd] >= 0) p.push_back({out_read[fd], POLLIN, 0});
    }
    if (in_write >= 0) p.push_back({in_write, POLLOUT, 0});
    if (::poll(p.data(), p.size(), -1) < 0) continue;
    for (auto& q : p) {
      // POLLHUP and POLLERR are reported even though not asked for, so a closed peer also lands
      // here and shows up as a failing write or a zero read.
      if (q.revents == 0) continue;
      if (q.fd == in_write) {
        const ssize_t n = ::write(in_write, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A failed write (EPIPE once the child stops reading, since SIGPIPE is ignored) drops the
        // rest of the input. Example: 10 bytes written as 6 then 4 reaches 10 and closes the pipe,
        // giving the child end of input.
        if (n < 0 || written == input.size()) {
          ::close(in_write);
          in_write = -1;
        }
        continue;
      }
      // Only output descriptors remain here: the one matching out_read[1] is standard output, any
      // other is standard error.
      const int which = q.fd == out_read[1] ? 1 : 2;
      const ssize_t n = ::read(q.fd, buf, sizeof buf);
      if (n > 0) {
        (which == 1 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(q.fd);
        out_read[which] = -1;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal reports -1 rather than an exit code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunResult run_kzq(const std::vector<std::string>& args, const ChildSetup& setup) {
  std::vector<std::string> argv{kzq_zip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, setup);
}

RunResult kzq_with_input(const std::vector<std::string>& args, const std::string& input, const fs::path& cwd) {
  ChildSetup setup;
  setup.input = input;
  setup.cwd = cwd;
  return run_kzq(args, setup);
}

PtyChild::PtyChild(const std::vector<std::string>& args, const fs::path& cwd, bool stdin_null,
                   const fs::path& stdout_file) {
  std::vector<std::string> argv{kzq_zip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Opened before forkpty so the child can lay them over the terminal's 0 or 1; O_EXCL makes an
  // existing output file throw instead of being overwritten.
  const int null_fd = stdin_null ? open_or_throw("/dev/null", O_RDONLY) : -1;
  const int out_fd = stdout_file.empty() ? -1 : open_or_throw(stdout_file.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    // Standard error always stays on the terminal, which forkpty made the controlling one.
    exec_child(argv, cwd);
  }
  if (null_fd >= 0) ::close(null_fd);
  if (out_fd >= 0) ::close(out_fd);
}

PtyChild PtyChild::stderr_only(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv{kzq_zip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Both /dev/null descriptors and the slave lack close-on-exec here, so the child gets them
  // through fork.
  const int null_fd = open_or_throw("/dev/null", O_RDWR);
  int slave = -1;
  PtyChild child;
  if (::openpty(&child.master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::fcntl(child.master_, F_SETFD, FD_CLOEXEC);
  child.pid_ = ::fork();
  if (child.pid_ < 0) throw std::runtime_error("fork failed");
  if (child.pid_ == 0) {
    // A session without a controlling terminal; descriptors that are merely inherited never become one.
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(slave, 2);
    ::close(slave);
    exec_child(argv, cwd);
  }
  ::close(slave);
  ::close(null_fd);
  // Returned by move, since copying is deleted.
  return child;
}

PtyChild::PtyChild(PtyChild&& other) noexcept
    : master_(other.master_), pid_(other.pid_), ended_(other.ended_), output_(std::move(other.output_)) {
  // The source gets pid -1 and master -1, so its destructor neither kills nor closes anything.
  other.master_ = -1;
  other.pid_ = -1;
}

void PtyChild::hang_up() {
  // The pid is kept, so finish or the destructor still reaps the child after a hang-up.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

PtyChild::~PtyChild() {
  // A child that finish never reaped is killed and waited for, so a failing test leaves no process
  // or zombie behind.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// True while more may come (data appended, or poll or read interrupted); false at the deadline,
// after hang_up, or when the terminal reports the end. Example: 1.5 ms left casts to 1 ms and
// waits; 0.4 ms casts to 0 and returns false.
bool PtyChild::read_some(std::chrono::steady_clock::time_point deadline) {
  if (master_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  // An interrupted poll returns true so the caller retries with whatever time is left.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  // EIO: every descriptor of the terminal's other side is closed, the program has ended.
  if (n <= 0) return n < 0 && errno == EINTR;
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyChild::expect(std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + kSafeguard;
  // The whole output is searched each time, so text already read, even by an earlier expect,
  // matches at once.
  while (output_.find(text) == std::string::npos) {
    if (!read_some(deadline)) return false;
  }
  return true;
}

void PtyChild::send(std::string_view keys) {
  while (!keys.empty()) {
    // After hang_up the descriptor is -1, the write fails with EBADF and this throws.
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot type on the terminal");
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool PtyChild::echo_on() const {
  termios t{};
  // Read through the master, since both sides of a pseudo-terminal share one set of settings,
  // including what the program set on its side.
  if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return (t.c_lflag & ECHO) != 0;
}

namespace {

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafeguard;
  // Settings changes give no readable event, so the check is repeated every 5 ms until the
  // deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool PtyChild::wait_for_echo_off() {
  return wait_for([this] { return !echo_on(); });
}

bool PtyChild::wait_for_echo_on() {
  return wait_for([this] { return echo_on(); });
}

int PtyChild::finish() {
  const auto deadline = std::chrono::steady_clock::now() + kSafeguard;
  // Drains output until the terminal ends or the deadline passes.
  while (read_some(deadline)) {
  }
  // Polled, so that a program that never ends is stopped at the safeguard even when the terminal is
  // closed and there is nothing to read.
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) <= 0 && std::chrono::steady_clock::now() < deadline) {
    // An error other than EINTR (for example no such child) leaves the loop with got != pid_,
    // which leads to the kill below.
    if (got < 0 && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Example: a program still running at the deadline is sent SIGKILL; its status is then a signal,
  // so -1 is returned.
  if (got != pid_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Stops the destructor from killing a pid that has already been reaped.
  ended_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sent to the child's pid only, not to a process group.
void PtyChild::signal(int sig) { ::kill(pid_, sig); }

}  // namespace console_test
