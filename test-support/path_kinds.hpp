#pragma once
// The one table of paths and what they are (path_kinds.json, beside this file), which the tests of the
// library's rule and of each part that asks whether a path names an archive read: the launch, the file
// manager's menu and, in its own test, the page's drops.
#include <string>
#include <vector>

namespace testing_support {

struct PathKind {
  std::string path;
  std::string is;  // "archive", "email" or "other"
};

// Every row of the table, in order. A table that cannot be read fails the test that asked.
std::vector<PathKind> path_kinds();

}  // namespace testing_support
