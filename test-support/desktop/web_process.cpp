/*
 * Finds WebKit web processes below a given process by reading every /proc/<pid>/stat once into a
 * map of pid to parent and name, then walking each candidate's parent chain upward through that
 * map. kill_web_processes_of sends SIGKILL to each process found. The map is a snapshot taken once
 * per call, so a process that starts or ends meanwhile is seen as it was when read.
 */
#include "web_process.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

namespace {

struct Process {
  pid_t parent = 0;
  std::string name;
};

// Every process's parent and name, read from /proc/<pid>/stat ("pid (name) state ppid ...").
std::map<pid_t, Process> all_processes() {
  std::map<pid_t, Process> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid_text = entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The last ')' is taken because a name may itself hold parentheses: "12 (a) b) S 7" gives name
    // "a) b" and parent 7.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    all[static_cast<pid_t>(std::stol(pid_text))] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  return all;
}

}  // namespace

std::vector<pid_t> web_processes_of(pid_t ancestor) {
  const std::map<pid_t, Process> all = all_processes();
  std::vector<pid_t> found;
  for (const auto& [pid, process] : all) {
    // The kernel keeps 15 bytes of a name: "WebKitWebProcess" reads "WebKitWebProces".
    if (process.name != "WebKitWebProces") continue;
    // The walk ends at pid 1, or at 0 when a parent is missing from the snapshot, so a chain
    // through a vanished process finds no match.
    for (pid_t up = process.parent; up > 1;) {
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
      auto it = all.find(up);
      up = it == all.end() ? 0 : it->second.parent;
    }
  }
  return found;
}

int kill_web_processes_of(pid_t ancestor) {
  const std::vector<pid_t> found = web_processes_of(ancestor);
  for (pid_t pid : found) kill(pid, SIGKILL);
  return static_cast<int>(found.size());
}

}  // namespace testing_support
