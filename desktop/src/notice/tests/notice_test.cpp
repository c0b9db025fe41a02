// The sentence of the "Not taken" notice: every refused name is shown safely, and however many items
// were refused, the sentence stays short.
#include "notice/notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shown_names.hpp"

namespace notice {
namespace {

const std::string kOpen = "\u2068", kClose = "\u2069";

std::vector<std::string> names(int count) {
  std::vector<std::string> list;
  for (int i = 1; i <= count; ++i) list.push_back("/m/r\xE9" + std::to_string(i));
  return list;
}

std::string shown(int i) { return kOpen + "/m/r\uFFFD" + std::to_string(i) + kClose; }

TEST(RefusedNamesSentence, NamesAFewAndCountsTheRest) {
  struct Case {
    int count;
    std::string list;
  };
  const Case cases[] = {
      {2, shown(1) + ", " + shown(2)},
      {5, shown(1) + ", " + shown(2) + ", " + shown(3) + ", " + shown(4) + ", " + shown(5)},
      {6, shown(1) + ", " + shown(2) + ", " + shown(3) + ", " + shown(4) + ", " + shown(5) + " and 1 more"},
      {3000, shown(1) + ", " + shown(2) + ", " + shown(3) + ", " + shown(4) + ", " + shown(5) + " and 2,995 more"},
      {1'000'005,
       shown(1) + ", " + shown(2) + ", " + shown(3) + ", " + shown(4) + ", " + shown(5) + " and 1,000,000 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(unreadable_names_sentence(names(c.count)),
              "These items were not taken because their names are not valid text: " + c.list +
                  ". Rename them and try again.");
  }
  EXPECT_EQ(unreadable_names_sentence(names(1)),
            "This item was not taken because its name is not valid text: " + shown(1) + ". Rename it and try again.");
}

// Each name as the shared table of names says (the library's and the page's tests read it too): by the
// library's rule, a name that is not UTF-8 read with U+FFFD first.
TEST(RefusedNamesSentence, EveryNameIsShownAsTheSharedTableSays) {
  for (const testing_support::ShownName& row : testing_support::shown_names()) {
    SCOPED_TRACE(row.why);
    const std::string shown = row.notice.value_or(row.shown);
    EXPECT_EQ(shown_name(row.name), kOpen + shown + kClose);
    const std::string sentence = unreadable_names_sentence({row.name});
    EXPECT_NE(sentence.find(kOpen + shown + kClose), std::string::npos) << sentence;
  }
}

// A list refused whole for a few of its names (a launch, standard input, a drop or a pick) says that
// none of it was taken; when every item was refused, the sentence names them alone.
TEST(RefusedNamesSentence, AListRefusedWholeSaysNoneOfItWasTaken) {
  struct Case {
    int refused;
    size_t listed;
    std::string sentence;
  };
  const Case cases[] = {
      {1, 2,
       "None of the 2 items were taken, because one of their names is not valid text: " + shown(1) +
           ". Rename it and try again."},
      {2, 3,
       "None of the 3 items were taken, because 2 of their names are not valid text: " + shown(1) + ", " + shown(2) +
           ". Rename them and try again."},
      {6, 4000,
       "None of the 4,000 items were taken, because 6 of their names are not valid text: " + shown(1) + ", " +
           shown(2) + ", " + shown(3) + ", " + shown(4) + ", " + shown(5) + " and 1 more. Rename them and try again."},
      {1, 1, "This item was not taken because its name is not valid text: " + shown(1) + ". Rename it and try again."},
      {2, 2,
       "These items were not taken because their names are not valid text: " + shown(1) + ", " + shown(2) +
           ". Rename them and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(unreadable_names_sentence(names(c.refused), c.listed), c.sentence);
  }
}

// A name of a few thousand characters keeps its first 60 and last 100 (where the file's own name is).
TEST(RefusedNamesSentence, AVeryLongNameKeepsItsStartAndEnd) {
  const std::string start(60, 'a'), end = std::string(95, 'z') + "\xE9.txt";
  const std::string path = start + std::string(4000, 'm') + end;
  EXPECT_EQ(unreadable_names_sentence({path}), "This item was not taken because its name is not valid text: " + kOpen +
                                                   start + "\u2026" + std::string(95, 'z') + "\uFFFD.txt" + kClose +
                                                   ". Rename it and try again.");
  // Up to 161 characters, a name is shown whole.
  const std::string whole = std::string(160, 'w') + "\xE9";
  EXPECT_EQ(unreadable_names_sentence({whole}), "This item was not taken because its name is not valid text: " + kOpen +
                                                    std::string(160, 'w') + "\uFFFD" + kClose +
                                                    ". Rename it and try again.");
  // The escaped name is what is shortened: no control character comes back.
  const std::string controls = std::string(300, '\n') + "\xE9";
  const std::string sentence = unreadable_names_sentence({controls});
  EXPECT_EQ(sentence.find('\n'), std::string::npos);
  EXPECT_NE(sentence.find(kOpen + "\\x0a\\x0a"), std::string::npos);
  EXPECT_NE(sentence.find("\\x0a\uFFFD" + kClose), std::string::npos);
  EXPECT_LT(sentence.size(), 300u);
}

}  // namespace
}  // namespace notice
