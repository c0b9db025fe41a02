/*
 * Runs a test body in a forked child, optionally capping the child's address space at its current
 * size plus an allowance, and sends the body's string back through a pipe, prefixed by its decimal
 * length. The parent reads to end of file, reaps the child, and reports either the text or how the
 * child ended: by a signal, by exit codes 3 to 6 for setup, throw or write failure, or with a
 * truncated answer.
 */
#include "child_memory.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

namespace testing_support {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NEBBET_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NEBBET_SHADOW_MEMORY 1
#endif

// The size of this process's address space, from /proc/self/status ("VmSize: N kB").
std::optional<size_t> mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmSize:")) continue;
    // The substring after "VmSize:" goes to stoull, which skips the spaces and stops at " kB", so
    // "VmSize:   2048 kB" gives 2097152 bytes.
    return static_cast<size_t>(std::stoull(line.substr(7))) * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> address_space_cap_unusable() {
#ifdef NEBBET_SHADOW_MEMORY
  return "a sanitizer build reserves terabytes of shadow memory, so a cap on the address space (RLIMIT_AS) "
         "would fail every allocation";
#else
  return std::nullopt;
#endif
}

ChildEnd run_in_child(const std::function<std::string()>& body, std::optional<size_t> extra_bytes) {
  ChildEnd end;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    end.how = "no pipe";
    return end;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    end.how = "no child";
    ::close(p[0]);
    ::close(p[1]);
    return end;
  }
  if (pid == 0) {
    ::close(p[0]);
    if (extra_bytes) {
      const std::optional<size_t> now = mapped_bytes();
      if (!now) ::_exit(3);
      // With 100 MiB mapped and 16 MiB extra, both limits are 116 MiB, and mappings beyond that
      // fail in the child.
      const rlimit cap{*now + *extra_bytes, *now + *extra_bytes};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(4);
    }
    // The length first, so that a body cut short is told from one that returned.
    std::string answer;
    try {
      answer = body();
    } catch (...) {
      ::_exit(5);
    }
    const std::string framed = std::to_string(answer.size()) + "\n" + answer;
    const char* at = framed.data();
    size_t left = framed.size();
    while (left > 0) {
      const ssize_t n = ::write(p[1], at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(6);
      at += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string framed;
  char buf[4096];
  // End of file comes only once the child's write end closes, because the parent closed its own
  // copy above. Reading before waitpid lets a large answer drain instead of blocking the child on
  // a full pipe.
  for (;;) {
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    framed.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    end.how = std::string("the child was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
              ::strsignal(WTERMSIG(status)) + ")";
    return end;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    end.how = "the child exited with status " + std::to_string(WEXITSTATUS(status)) +
              (WEXITSTATUS(status) == 5 ? " (the body threw)" : "");
    return end;
  }
  const size_t newline = framed.find('\n');
  // For "5\nhello", the newline is at 1 and 7 - 1 - 1 = 5 matches the prefix "5".
  if (newline == std::string::npos || std::to_string(framed.size() - newline - 1) != framed.substr(0, newline)) {
    end.how = "the child's answer was cut short";
    return end;
  }
  end.finished = true;
  end.text = framed.substr(newline + 1);
  return end;
}

}  // namespace testing_support
