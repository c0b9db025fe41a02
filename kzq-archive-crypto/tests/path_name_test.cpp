/*
 * Checks how paths split into file name, parent, stem and extension, case by case against a table
 * of expected parts, with std::nullopt where a part is absent. It also checks that path_beside
 * puts a new name next to a path's last component, and that archive_extension agrees with the
 * shared table of path kinds and returns its extension in lower case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kzq/path_name.hpp"
#include "path_kinds.hpp"

using namespace kzq;

TEST(PathName, PartsByComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> parent;
    std::optional<std::string> stem;
    std::optional<std::string> ext;
  };
  // Rows write none for "no such part", which differs from an empty string: "." has no name, but
  // its parent is "".
  const auto none = std::nullopt;
  const Case cases[] = {
      {"", none, none, none, none},
      {"/", none, none, none, none},
      {".", none, "", none, none},
      {"..", none, "", none, none},
      {"photos", "photos", "", "photos", none},
      {"photos/", "photos", "", "photos", none},
      {"photos/.", "photos", "", "photos", none},
      {"./photos", "photos", ".", "photos", none},
      {"a//b///", "b", "a", "b", none},
      {"/data/report.final.pdf", "report.final.pdf", "/data", "report.final", "pdf"},
      {"/data", "data", "/", "data", none},
      {"a/..", none, "a", none, none},
      {".profile", ".profile", "", ".profile", none},
      {"..x", "..x", "", ".", "x"},
      {"a.", "a.", "", "a", ""},
      {"a.tar.gz", "a.tar.gz", "", "a.tar", "gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_file_name(c.path), c.name);
    auto parent = path_parent(c.path);
    // path_parent returns a path object, so it is turned into an optional string to compare with
    // the table; "/data" gives "/".
    EXPECT_EQ(parent ? std::optional<std::string>(parent->string()) : std::nullopt, c.parent);
    EXPECT_EQ(path_stem(c.path), c.stem);
    EXPECT_EQ(path_extension(c.path), c.ext);
  }
  // The trailing slash is ignored, so "b" is the last name and is replaced: "a/b/" gives "a/c". A
  // bare "b" has an empty parent, so only "c" remains.
  EXPECT_EQ(path_beside("a/b/", "c"), "a/c");
  EXPECT_EQ(path_beside("b", "c"), "c");
  EXPECT_EQ(path_beside("/", "c"), "/c");
}

// Which paths are archives is one table (test-support/path_kinds.json), read here and by the tests of
// the parts that ask.
TEST(PathName, ArchiveExtensionFollowsTheTable) {
  for (const testing_support::PathKind& row : testing_support::path_kinds()) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(archive_extension(row.path).has_value(), row.is == "archive");
  }
}

TEST(PathName, ArchiveExtensionIsWrittenInLowerCase) {
  EXPECT_EQ(archive_extension("/d/Report.KzQz"), "kzqz");
  EXPECT_EQ(archive_extension("/d/A.ZIP/."), "zip");
  EXPECT_EQ(archive_extension("/d/a.Z\xC4\xB0P"), std::nullopt);  // a capital I with a dot folds in no ASCII rule
  EXPECT_EQ(archive_extension("/d/a.zip.txt"), std::nullopt);
}
