#pragma once
// Where the fields of a 512-byte tar header sit (the ustar layout, which GNU tar shares for every field
// read or written here): one description for the payload's writer and the reader that opens it again.
#include <cstddef>

namespace kzq::tar_fields {

struct Field {
  size_t offset;
  size_t width;
};

constexpr size_t kBlock = 512;

constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kMagic{257, 8};  // "ustar", NUL, "00"; GNU writes "ustar", two blanks, NUL
constexpr Field kPrefix{345, 155};

}  // namespace kzq::tar_fields
