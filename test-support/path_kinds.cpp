/*
 * Loads the path-kind table from the JSON file named by NEBBET_PATH_KINDS, in file order, marking
 * a non-fatal test failure when it cannot be opened or has no rows.
 */
#include "path_kinds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace testing_support {

std::vector<PathKind> path_kinds() {
  std::ifstream in(NEBBET_PATH_KINDS);
  if (!in) {
    ADD_FAILURE() << "cannot read " << NEBBET_PATH_KINDS;
    return {};
  }
  // parse and at() throw on malformed JSON or a missing key.
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<PathKind> rows;
  for (const nlohmann::json& row : table.at("paths")) {
    rows.push_back({row.at("path").get<std::string>(), row.at("is").get<std::string>()});
  }
  EXPECT_FALSE(rows.empty());
  return rows;
}

}  // namespace testing_support
