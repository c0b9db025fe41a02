/*
 * Checks the conversions between FileTime and packed DOS date and time fields in both directions,
 * and the conversion to a 32-bit Unix second count, each against a table of inputs and expected
 * results. The seconds and at helpers translate between optional FileTimes and optional second
 * counts, so the tables hold plain integers. DOS fields are packed as the test's own constants
 * build them: date is (year − 1980) << 9 | month << 5 | day, and time is hour << 11 | minute << 5
 * | seconds / 2.
 */
#include <gtest/gtest.h>

#include "zip/zip_time.hpp"

using namespace kzq;

namespace {

// Also expects zero nanoseconds, so every DOS time converted back must land on a whole second.
std::optional<int64_t> seconds(const std::optional<FileTime>& t) {
  if (!t) return std::nullopt;
  EXPECT_EQ(t->nsec, 0u);
  return t->sec;
}

std::optional<FileTime> at(std::optional<int64_t> sec, uint32_t nsec = 0) {
  if (!sec) return std::nullopt;
  return FileTime{*sec, nsec};
}

}  // namespace

TEST(ZipTime, DosToSystemTime) {
  struct Case {
    uint16_t time, date;
    std::optional<int64_t> expected;
  };
  // Fields out of range give nullopt instead of being clamped, while a day past the month's end
  // rolls into the next month: 30 February 1980 has one day too many for a 29-day February.
  const Case cases[] = {
      {0x0000, 0x0021, 315532800},               // 1980-01-01 00:00:00
      {0xBF7D, 0xFF9F, 4354819198},              // 2107-12-31 23:59:58
      {0x0001, 0x0021, 315532802},               // seconds field counts twos
      {0x0000, 0x005E, 315532800 + 60 * 86400},  // 30 February 1980 (leap year) is 1 March
      {0x0000, 0x0001, std::nullopt},            // month 0
      {0x0000, 0x01A1, std::nullopt},            // month 13
      {0x0000, 0x0020, std::nullopt},            // day 0
      {0xC000, 0x0021, std::nullopt},            // hour 24
      {0x0780, 0x0021, std::nullopt},            // minute 60
      {0x001E, 0x0021, std::nullopt},            // seconds field 30
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds(dos_to_system_time(c.time, c.date)), c.expected) << std::hex << c.time << " " << c.date;
  }
  // 31 February: 3 March, or 2 March in a leap year.
  const uint16_t feb31_2021 = (41 << 9) | (2 << 5) | 31;
  // Year fields 41 and 40 are 2021 and 2020 from the 1980 base, and time 0 is midnight.
  const uint16_t mar3_2021 = (41 << 9) | (3 << 5) | 3;
  EXPECT_EQ(seconds(dos_to_system_time(0, feb31_2021)), seconds(dos_to_system_time(0, mar3_2021)));
  const uint16_t feb31_2020 = (40 << 9) | (2 << 5) | 31;
  const uint16_t mar2_2020 = (40 << 9) | (3 << 5) | 2;
  EXPECT_EQ(seconds(dos_to_system_time(0, feb31_2020)), seconds(dos_to_system_time(0, mar2_2020)));
}

TEST(ZipTime, DosDateTimeOfModificationTimes) {
  struct Case {
    std::optional<FileTime> mtime;
    uint16_t time, date;
  };
  // A missing time, or any time before 1980 even by half a second, clamps to 0x0000/0x0021, which
  // is 1980-01-01 00:00:00. Nanoseconds are dropped and odd seconds round down. From 2108 on, up
  // to INT64_MAX, times clamp to 0xBF7D/0xFF9F, where 23 << 11 | 59 << 5 | 29 gives 0xBF7D.
  const Case cases[] = {
      {std::nullopt, 0x0000, 0x0021},
      {at(-1, 500000000), 0x0000, 0x0021},  // half a second before 1970
      {at(315532799), 0x0000, 0x0021},      // 1979-12-31 23:59:59
      {at(315532800), 0x0000, 0x0021},
      {at(978307203), 0x0001, 0x2A21},              // 2001-01-01 00:00:03: seconds field 1
      {at(1600000000, 999999999), 0x6354, 0x512D},  // 2020-09-13 12:26:40
      {at(4354819199), 0xBF7D, 0xFF9F},             // 2107-12-31 23:59:59
      {at(4354819200), 0xBF7D, 0xFF9F},             // 2108-01-01
      {at(INT64_MAX), 0xBF7D, 0xFF9F},
  };
  for (const auto& c : cases) {
    auto [t, d] = dos_date_time(c.mtime);
    EXPECT_EQ(t, c.time) << (c.mtime ? c.mtime->sec : -999);
    EXPECT_EQ(d, c.date) << (c.mtime ? c.mtime->sec : -999);
  }
  // Round trip of an even second.
  auto [t, d] = dos_date_time(at(1600000000));
  EXPECT_EQ(seconds(dos_to_system_time(t, d)), 1600000000);
}

TEST(ZipTime, UnixMtimeU32) {
  // Only times from 0 to 4294967295 seconds map to a value, with nanoseconds dropped; a missing,
  // negative or larger time gives nullopt.
  EXPECT_EQ(unix_mtime_u32(std::nullopt), std::nullopt);
  EXPECT_EQ(unix_mtime_u32(at(-1, 999999999)), std::nullopt);
  EXPECT_EQ(unix_mtime_u32(at(0)), 0u);
  EXPECT_EQ(unix_mtime_u32(at(4294967295, 5)), 4294967295u);  // 2106-02-07 06:28:15
  EXPECT_EQ(unix_mtime_u32(at(4294967296)), std::nullopt);
}
