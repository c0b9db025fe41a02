#pragma once
// Finding the page's process, for tests that end it as a crash would.
#include <sys/types.h>

#include <vector>

namespace testing_support {

// The WebKit web processes among the descendants of ancestor.
std::vector<pid_t> web_processes_of(pid_t ancestor);

// Kills them all with SIGKILL; how many there were.
int kill_web_processes_of(pid_t ancestor);

}  // namespace testing_support
