#include "walk/tar_header.hpp"

#include <algorithm>
#include <cstring>

namespace kzq::tar_detail {

namespace {

// Offsets of the fields used, from the ustar/GNU layout.
constexpr size_t kMode = 100, kUid = 108, kGid = 116, kSize = 124, kMtime = 136, kChecksum = 148,
                 kType = 156, kMagic = 257;

}  // namespace

void put_number(uint8_t* field, size_t width, uint64_t value) {
  const size_t digits = width - 1;
  if (digits * 3 >= 64 || value < (uint64_t{1} << (digits * 3))) {
    field[digits] = 0;
    for (size_t i = digits; i-- > 0;) {
      field[i] = static_cast<uint8_t>('0' + (value & 7));
      value >>= 3;
    }
    return;
  }
  std::memset(field, 0, width);
  for (size_t i = width; i-- > 1 && value != 0;) {
    field[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  field[0] = 0x80;
}

Header gnu_header(std::string_view name_field, char type, uint32_t mode, uint64_t size, uint64_t mtime) {
  Header h{};
  std::memcpy(h.data(), name_field.data(), std::min(name_field.size(), kNameField));
  put_number(&h[kMode], 8, mode);
  put_number(&h[kUid], 8, 0);
  put_number(&h[kGid], 8, 0);
  put_number(&h[kSize], 12, size);
  put_number(&h[kMtime], 12, mtime);
  h[kType] = static_cast<uint8_t>(type);
  std::memcpy(&h[kMagic], "ustar  ", 8);  // GNU magic: "ustar", two blanks, NUL
  // The checksum is summed with its own field read as eight blanks, and written as six octal digits,
  // a NUL and a blank.
  std::memset(&h[kChecksum], ' ', 8);
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  put_number(&h[kChecksum], 7, sum);
  h[kChecksum + 7] = ' ';
  return h;
}

}  // namespace kzq::tar_detail
