#pragma once
// The 512-byte GNU tar header, written by hand: the stream layout is pinned byte for byte (a name cut
// at a UTF-8 boundary after a long-name entry, no record padding), which the usual tar libraries'
// writers do not produce.
#include <array>
#include <cstdint>
#include <string_view>

#include "kzq/tar_fields.hpp"

namespace kzq::tar_detail {

constexpr size_t kBlock = tar_fields::kBlock;
constexpr size_t kNameField = tar_fields::kName.width;

using Header = std::array<uint8_t, kBlock>;

// A numeric field: zero-padded octal and a NUL while the value fits in that many octal digits, else
// the GNU base-256 form (0x80 and the value big-endian).
void put_number(uint8_t* field, size_t width, uint64_t value);

// A header with GNU magic, the given name bytes (at most 100), type, mode and numbers, uid and gid 0,
// link name, owner names and device numbers empty, and its checksum.
Header gnu_header(std::string_view name_field, char type, uint32_t mode, uint64_t size, uint64_t mtime);

}  // namespace kzq::tar_detail
