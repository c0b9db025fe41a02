#include "desktop_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {
namespace {

pid_t bus = -1;

void stop_bus() {
  if (bus > 0) {
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
  }
}

std::string start_bus() {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const std::string print_address = "--print-address=" + std::to_string(fds[1]);
  bus = fork();
  if (bus < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (bus == 0) {
    // A test program that dies without running its exit handlers must not leave the bus behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    // Quiet: it warns on every start that it may not raise its descriptor limit.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("dbus-daemon", "dbus-daemon", "--config-file=" NEBBET_SESSION_BUS_CONFIG, "--nofork", "--nopidfile",
           print_address.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string address;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  close(fds[0]);
  if (address.empty()) return "dbus-daemon did not start (is the dbus-daemon package installed?)";
  std::atexit(stop_bus);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return "";
}

}  // namespace

bool start_desktop_session(std::string* why) {
  static const std::string failure = [] {
    // The accessibility bridge is not under test. It asks the session bus for the accessibility bus,
    // and where there is none it gives up without freeing what it had allocated, which LeakSanitizer
    // reports at the exit of every program that opened a window.
    setenv("NO_AT_BRIDGE", "1", 1);
    return start_bus();
  }();
  if (why != nullptr) *why = failure;
  return failure.empty();
}

}  // namespace testing_support
