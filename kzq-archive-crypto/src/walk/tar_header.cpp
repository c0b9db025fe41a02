#include "walk/tar_header.hpp"

#include <algorithm>
#include <cstring>

namespace kzq::tar_detail {

using namespace tar_fields;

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
  put_number(&h[kMode.offset], kMode.width, mode);
  put_number(&h[kUid.offset], kUid.width, 0);
  put_number(&h[kGid.offset], kGid.width, 0);
  put_number(&h[kSize.offset], kSize.width, size);
  put_number(&h[kMtime.offset], kMtime.width, mtime);
  h[kType.offset] = static_cast<uint8_t>(type);
  std::memcpy(&h[kMagic.offset], "ustar  ", kMagic.width);  // GNU magic: "ustar", two blanks, NUL
  // The checksum is summed with its own field read as eight blanks, and written as six octal digits,
  // a NUL and a blank.
  std::memset(&h[kChecksum.offset], ' ', kChecksum.width);
  uint32_t sum = 0;
  for (uint8_t b : h) sum += b;
  put_number(&h[kChecksum.offset], kChecksum.width - 1, sum);
  h[kChecksum.offset + kChecksum.width - 1] = ' ';
  return h;
}

}  // namespace kzq::tar_detail
