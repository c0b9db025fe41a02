/*
 * Gives the tests general helpers: a temporary folder removed with its contents, whole-file reads
 * and writes, reproducible pseudo-random bytes, running a program with piped input and captured
 * output, and running a function in a forked child as another user. run feeds stdin and drains
 * stdout and stderr in one poll loop, so the child never stalls on a full pipe. run_as brings back
 * the child's answer through a pipe and throws unless the child exits with 0. have_program builds
 * on run.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/nebbet-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so templ then holds the created folder's path.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // A symlink to a folder is not followed, so only folders inside the tree change; errors go to
    // ec, so the destructor never throws.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check after the write also catches a file that could not be opened.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<uint8_t> to_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void set_mtime(const fs::path& path, int64_t seconds) {
  // Access and change times both get the value; AT_SYMLINK_NOFOLLOW sets a link's own times.
  struct timespec ts[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

std::string pseudo_random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  // Each 64-bit draw fills 8 bytes, lowest byte first, and the last draw is cut short: n = 10
  // takes two draws, 8 bytes and 2. The same seed gives the same bytes.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    for (size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input, const fs::path& cwd) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC every pipe end closes on exec, while the copies dup2 puts on 0, 1 and 2 stay
  // open; the child keeps only those three.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // A chdir failure exits with 126 and an exec failure with 127, as shells do.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input the write end is closed at once, so the child reads end of file.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The loop runs until both output pipes reach end of file and the input is written or dropped.
  int fds_open = 2;
  char buf[65536];
  while (fds_open > 0 || in_fd >= 0) {
    std::vector<pollfd> p;
    if (out_pipe[0] >= 0) p.push_back({out_pipe[0], POLLIN, 0});
    if (err_pipe[0] >= 0) p.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) p.push_back({in_fd, POLLOUT, 0});
    // A failed poll, such as one interrupted by a signal, is retried.
    if (::poll(p.data(), p.size(), -1) < 0) continue;
    for (auto& q : p) {
      if (q.revents == 0) continue;
      if (q.fd == in_fd) {
        ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Writes may be partial, so written keeps the offset; on a write error the rest of the
        // input is dropped.
        if (n < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // A hang-up also wakes poll, and the read then returns 0; end of file or an error closes
      // that pipe and stops polling it.
      ssize_t n = ::read(q.fd, buf, sizeof buf);
      std::string& dest = q.fd == out_pipe[0] ? result.out : result.err;
      if (n > 0) {
        dest.append(buf, static_cast<size_t>(n));
      } else {
        ::close(q.fd);
        (q.fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
        --fds_open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_program(const std::string& name) {
  // The name is passed as $0 rather than in the script text, so the shell never parses it.
  return run({"sh", "-c", "command -v \"$0\" >/dev/null", name}).exit_code == 0;
}

std::optional<TestUser> unprivileged_user() {
  // A user that is not root is already unprivileged; as root, "nobody" is used unless it is
  // missing or has uid 0.
  if (::geteuid() != 0) return TestUser{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return TestUser{nobody->pw_uid, nobody->pw_gid};
}

void hand_over(const fs::path& path, const TestUser& user) {
  // Only root can change owners; otherwise the files already belong to the current user.
  if (::geteuid() != 0) return;
  auto give = [&](const fs::path& p) {
    if (::lchown(p.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("cannot hand over " + p.string());
  };
  give(path);
  // symlink_status keeps a link to a folder from being descended; lchown changes the link itself.
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

std::string run_as(const TestUser& user, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(p[0]);
    // Groups, then gid, then uid: once the uid is dropped the process may no longer change its
    // groups or gid. Any failure exits with 3.
    if (::geteuid() != user.uid && (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                                    ::setresuid(user.uid, user.uid, user.uid) != 0)) {
      ::_exit(3);
    }
    // body runs only in the child, so only the string it returns reaches the caller.
    std::string answer = body();
    const char* at = answer.data();
    size_t left = answer.size();
    while (left > 0) {
      const ssize_t n = ::write(p[1], at, left);
      if (n < 0 && errno == EINTR) continue;
      // A write that fails or makes no progress exits with 4.
      if (n <= 0) ::_exit(4);
      at += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes when the child exits and its end of the pipe closes.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Any nonzero exit, 3 or 4 included, or death by a signal throws with the raw wait status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child that runs as user " + std::to_string(user.uid) + " ended with status " +
                             std::to_string(status));
  }
  return answer;
}

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  // Only pieces ended by a NUL are kept: "a\0b\0c" gives {"a", "b"}, and the empty string gives
  // none.
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    out.push_back(bytes.substr(start, end - start));
  }
  return out;
}

}  // namespace testing_support
