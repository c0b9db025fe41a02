#include "ops/size_text.hpp"

#include <charconv>
#include <iterator>

namespace ops {

std::string size_for_people(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // The unit is chosen before the value is rounded, so 1,048,575 bytes read "1024.0 KiB".
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars, not printf: the desktop program runs under the user's locale, which may want a comma.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + " " + kUnits[unit];
}

}  // namespace ops
