/*
 * Converts FileTime seconds to and from the MS-DOS date and time fields, and to the 32-bit Unix
 * time, used in the zip headers. Both directions go through day counts from 1970-01-01 on the
 * proleptic Gregorian calendar.
 */
#include "zip/zip_time.hpp"

namespace kzq {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDos1980 = 315532800;  // 1980-01-01 00:00:00 UTC

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Treats January and February as months 11 and 12 of the previous year, so that a leap day falls
  // at the end of the shifted year.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Reverses days_from_civil, so that z = 0 gives 1970-01-01.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::pair<uint16_t, uint16_t> dos_date_time(const std::optional<FileTime>& mtime) {
  // Whole seconds: a time within a second keeps that second (FileTime's sec is the floor).
  if (!mtime || mtime->sec < kDos1980) return {0x0000, 0x0021};
  // Both results are non-negative here, since sec is at least kDos1980.
  const int64_t days = mtime->sec / kSecondsPerDay;
  const int64_t secs = mtime->sec % kSecondsPerDay;
  const Civil c = civil_from_days(days);
  // Beyond year 2107 the seven-bit year field overflows, so the value is clamped to 2107-12-31
  // 23:59:58.
  if (c.year > 2107) return {0xBF7D, 0xFF9F};
  const auto hour = static_cast<unsigned>(secs / 3600);
  const auto minute = static_cast<unsigned>(secs / 60 % 60);
  const auto second = static_cast<unsigned>(secs % 60);
  // Seconds are stored halved, so an odd second rounds down. For example, 13:45:31 gives 13*2048 +
  // 45*32 + 15 = 28079.
  const auto time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  const auto date = static_cast<uint16_t>((c.year - 1980) * 512 + c.month * 32 + c.day);
  return {time, date};
}

std::optional<uint32_t> unix_mtime_u32(const std::optional<FileTime>& mtime) {
  // Outside the u32 range there is no value, so no timestamp extra field is written.
  if (!mtime || mtime->sec < 0 || mtime->sec > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<uint32_t>(mtime->sec);
}

std::optional<FileTime> dos_to_system_time(uint16_t dos_time, uint16_t dos_date) {
  const unsigned day = dos_date & 0x1F;
  const unsigned month = (dos_date >> 5) & 0x0F;
  const unsigned year = 1980 + (dos_date >> 9);
  const unsigned seconds2 = dos_time & 0x1F;
  const unsigned minute = (dos_time >> 5) & 0x3F;
  const unsigned hour = dos_time >> 11;
  // dos_time above 0xBFFF means an hour of 24 or more. The day is not checked against the month's
  // length.
  if (month < 1 || month > 12 || day == 0 || seconds2 > 29 || dos_time > 0xBFFF || minute > 59) {
    return std::nullopt;
  }
  // The day is added to the month's first day, so a day past the month's end lands in the
  // following month.
  const int64_t days = days_from_civil(year, month, 1) + (day - 1);
  return FileTime{days * kSecondsPerDay + hour * 3600 + minute * 60 + 2 * seconds2, 0};
}

}  // namespace kzq
