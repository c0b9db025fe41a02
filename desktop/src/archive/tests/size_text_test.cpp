#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdint>

#include "ops/size_text.hpp"

using ops::size_for_people;

TEST(SizeForPeople, UnitBoundaries) {
  const uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {MiB - 1, "1024.0 KiB"},  // the unit is chosen before the value is rounded
      {MiB, "1.0 MiB"},
      {16 * MiB, "16.0 MiB"},
      {GiB - 1, "1024.0 MiB"},
      {GiB, "1.0 GiB"},
      {GiB + 16 * MiB, "1.0 GiB"},
      {TiB - 1, "1024.0 GiB"},
      {TiB, "1.0 TiB"},
      {1024 * TiB, "1024.0 TiB"},  // TiB is the largest unit
      {UINT64_MAX, "16777216.0 TiB"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(size_for_people(bytes), text) << bytes;
}

TEST(SizeForPeople, IgnoresTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  // A locale with a decimal comma, when the system has one.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps generates de_DE.UTF-8)";
  }
  // The locale really writes a comma, so the next line shows something.
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1,5");
  EXPECT_EQ(size_for_people(1536), "1.5 KiB");
  std::setlocale(LC_NUMERIC, saved.c_str());
}
