/*
 * Loads the shown-name table from the JSON file named by NEBBET_SHOWN_NAMES, in order, taking each
 * name from its text or from hexadecimal bytes. A file that cannot be opened, or has no rows,
 * marks a non-fatal test failure.
 */
#include "shown_names.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace testing_support {

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Two hex digits make one byte: "41ff" gives 0x41 and 0xFF; an odd last digit is dropped, and
  // std::stoi throws on a pair that is not hex.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

std::vector<ShownName> shown_names() {
  std::ifstream in(NEBBET_SHOWN_NAMES);
  if (!in) {
    ADD_FAILURE() << "cannot read " << NEBBET_SHOWN_NAMES;
    return {};
  }
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<ShownName> rows;
  for (const nlohmann::json& row : table.at("names")) {
    ShownName shown;
    shown.why = row.at("why").get<std::string>();
    // When a row has both, "bytes" wins over "name".
    if (row.contains("bytes")) {
      shown.name = from_hex(row.at("bytes").get<std::string>());
    } else {
      shown.name = row.at("name").get<std::string>();
    }
    shown.shown = row.at("shown").get<std::string>();
    if (row.contains("notice")) shown.notice = row.at("notice").get<std::string>();
    rows.push_back(std::move(shown));
  }
  EXPECT_FALSE(rows.empty());
  return rows;
}

}  // namespace testing_support
