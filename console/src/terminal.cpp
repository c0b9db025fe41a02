#include "cli/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kzq::cli {

namespace {

// Set once, before any handler is installed; read only by the handler.
void (*g_stop_callback)() = nullptr;
void (*g_before_end)() = nullptr;
// Stop requests received so far.
std::atomic<int> g_stops{0};
// A closed terminal hangs up twice: the kernel tells the foreground group when the session leader
// goes, and a shell passes its own SIGHUP on to its jobs. That is one request, not a second one.
std::atomic<bool> g_hung_up{false};
// The settings an EchoOff will put back, for a process that has to end before it can: the descriptor
// is published (release) after the settings are written.
std::atomic<int> g_echo_fd{-1};
termios g_echo_saved{};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A second stop signal: the user means it, whatever the work is doing (a key derivation cannot look
// at the cancel flag). Only async-signal-safe calls: the terminal gets its echo back, then the signal
// ends the process the ordinary way, so a shell sees what ended it.
[[noreturn]] void end_at_once(int sig) {
  if (g_before_end != nullptr) g_before_end();
  const int fd = g_echo_fd.load(std::memory_order_acquire);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_echo_saved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const bool repeated_hang_up = sig == SIGHUP && g_hung_up.exchange(true, std::memory_order_relaxed);
  if (!repeated_hang_up) {
    if (g_stops.fetch_add(1, std::memory_order_relaxed) > 0) end_at_once(sig);
    if (g_stop_callback != nullptr) g_stop_callback();
  }
  errno = saved_errno;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kStopSignals) ::sigaddset(&set, sig);
  return set;
}

}  // namespace

bool open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` itself since the lower ones are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      ::close(opened);
      if (moved != fd) return false;
    }
  }
  return true;
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

bool register_stop_signals(void (*callback)(), void (*before_end)()) {
  g_stop_callback = callback;
  g_before_end = before_end;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  ::sigemptyset(&action.sa_mask);
  // Reads and writes of the running operation go on after the handler; the operation notices the
  // request at its next cancel check.
  action.sa_flags = SA_RESTART;
  bool all = true;
  for (int sig : kStopSignals) {
    if (::sigaction(sig, &action, nullptr) != 0) all = false;
  }
  return all;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  // Published before echo goes off, so that a process ended by a second stop signal puts it back.
  int none = -1;
  if (g_echo_fd.load(std::memory_order_relaxed) == -1) {
    g_echo_saved = saved_;
    published_ = g_echo_fd.compare_exchange_strong(none, fd_, std::memory_order_release);
  }
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
}

EchoOff::~EchoOff() {
  if (active_) {
    while (::tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
    }
  }
  if (published_) g_echo_fd.store(-1, std::memory_order_release);
}

Result<SecretBytes, LineFailure> read_line(int fd, const std::atomic<uint8_t>& cancel, size_t limit) {
  SecretBytes line;
  // Reserved once, so the line never moves while it grows: the text and its "\r\n".
  line.reserve(limit + 2);
  // The stop signals are let in only inside ppoll, so a signal that arrives between the look at the
  // flag and the wait still ends the wait.
  const sigset_t stop = stop_signal_set();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  struct RestoreMask {
    sigset_t mask;
    ~RestoreMask() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore_mask{before};
  sigset_t waiting = before;
  for (int sig : kStopSignals) ::sigdelset(&waiting, sig);

  uint8_t byte = 0;
  struct WipeByte {
    uint8_t& b;
    ~WipeByte() { secure_zero(&b, 1); }
  } wipe_byte{byte};

  for (;;) {
    if (cancel.load(std::memory_order_relaxed) != 0) return LineFailure(LineCancelled{});
    // The limit is on the text: a "\r" that may still turn out to end the line is not counted.
    const size_t text = line.size() - (!line.empty() && line.bytes().back() == '\r' ? 1 : 0);
    if (text > limit) return LineFailure(LineTooLong{});
    pollfd wait{fd, POLLIN, 0};
    if (::ppoll(&wait, 1, nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      return LineFailure(IoError::last_os_error());
    }
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return LineFailure(IoError::last_os_error());
    }
    if (n == 0) return line;
    line.push_back(byte);
    if (byte == '\n') return line;
  }
}

Result<SecretBytes, PromptFailure> prompt_hidden(std::string_view prompt, const std::atomic<uint8_t>& cancel,
                                                 size_t limit) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return PromptFailure(PromptNoTerminal{});
  struct CloseTty {
    int fd;
    ~CloseTty() { ::close(fd); }
  } close_tty{tty};

  SecretBytes line;
  {
    EchoOff echo_off(tty);
    if (!echo_off.active()) return PromptFailure(PromptNoTerminal{});
    if (!write_all_fd(tty, prompt)) return PromptFailure(PromptNoTerminal{});
    auto read = read_line(tty, cancel, limit);
    // The Enter (or the Ctrl-C) left no mark with echo off; end the prompt's line for what follows.
    (void)write_all_fd(tty, "\n");
    if (!read) {
      if (std::holds_alternative<LineCancelled>(read.error())) return PromptFailure(PromptCancelled{});
      return PromptFailure(PromptNoTerminal{});
    }
    line = std::move(read).value();
  }
  if (!line.empty() && line.bytes().back() == '\n') line.pop_back();
  if (!line.empty() && line.bytes().back() == '\r') line.pop_back();
  return line;
}

IoResult<void> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return IoError::last_os_error();
        continue;
      }
      return IoError::last_os_error();
    }
    if (n == 0) return IoError::from_kind(IoKind::WriteZero);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kzq::cli
