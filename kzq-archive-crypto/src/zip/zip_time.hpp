#pragma once
// Zip time fields. Zip times are UTC here: DOS date and time are converted without any local-time
// adjustment, when written and when read.
#include <cstdint>
#include <optional>
#include <utility>

#include "kzq/file_time.hpp"

namespace kzq {

// DOS time and date of a modification time: 1980-01-01 00:00:00 for an unknown time or one before 1980,
// 2107-12-31 23:59:58 for one after 2107, odd seconds rounded down. Returns (time, date).
std::pair<uint16_t, uint16_t> dos_date_time(const std::optional<FileTime>& mtime);

// The time as an extended-timestamp value: absent when unknown, before 1970 or after 2106-02-07 06:28:15.
std::optional<uint32_t> unix_mtime_u32(const std::optional<FileTime>& mtime);

// The moment a DOS time and date name (nanoseconds 0); absent when a field is out of range. The day is not checked
// against the month's length (31 February is 3 March, or 2 March in a leap year).
std::optional<FileTime> dos_to_system_time(uint16_t dos_time, uint16_t dos_date);

}  // namespace kzq
