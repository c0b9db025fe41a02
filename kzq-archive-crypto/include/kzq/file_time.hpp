#pragma once
// A file's last-write time as the file system keeps it: whole seconds since the Unix epoch (negative
// before 1970) and nanoseconds within that second. Kept as two integers rather than a clock time point,
// which overflows for times a few centuries away that some file systems do store.
#include <cstdint>

namespace kzq {

struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;  // 0 to 999,999,999

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

}  // namespace kzq
