#pragma once
// The one table of outside names and how each is shown (desktop/src/contract/tests/shown_names.json),
// which the tests of every place that shows such a name read: the library's rule, the desktop
// program's notice and, in its own test, the page.
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ShownName {
  std::string why;
  std::string name;                   // the name's own bytes (from "name", or "bytes" in hexadecimal)
  std::string shown;                  // by the library's rule
  std::optional<std::string> notice;  // by the notice, where it differs (a name that is not UTF-8)
};

// Every row of the table, in order. A table that cannot be read fails the test that asked.
std::vector<ShownName> shown_names();

}  // namespace testing_support
