#include <cstdint>

#include "kzq/utf8.hpp"
#include "kzq/zip_reader.hpp"
#include "zip/le_bytes.hpp"

namespace kzq {

namespace {

// The upper half of IBM code page 437, 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view as_text(ConstBytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::string cp437_to_string(ConstBytes raw) {
  std::string out;
  out.reserve(raw.size());
  for (uint8_t b : raw) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      append_utf8(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

bool host_names_in_code_page(uint8_t host) {
  // MS-DOS FAT, OS/2 HPFS, NTFS (10 in PKWARE's list, 11 as Info-ZIP numbers it) and VFAT: the tools of
  // these systems store names in the OEM code page, which for zips is taken as code page 437.
  switch (host) {
    case 0:
    case 6:
    case 10:
    case 11:
    case 14: return true;
    default: return false;
  }
}

ArchiveResult<std::string> decode_entry_name(ConstBytes raw, uint16_t flags, uint8_t host,
                                             std::optional<ConstBytes> unicode_path) {
  if ((flags & zipfmt::kFlagUtf8) != 0) {
    if (!is_utf8(as_text(raw))) return ArchiveError::unsupported("an entry name is not UTF-8");
    return std::string(as_text(raw));
  }
  if (unicode_path) {
    if (!is_utf8(as_text(*unicode_path))) {
      return ArchiveError::unsupported("an entry's Unicode Path is not UTF-8");
    }
    return std::string(as_text(*unicode_path));
  }
  // Info-ZIP zip and other Unix tools store a name's own bytes, which on today's systems are UTF-8,
  // without setting the flag; bytes that are not UTF-8 still get the old reading.
  if (!host_names_in_code_page(host) && is_utf8(as_text(raw))) return std::string(as_text(raw));
  return cp437_to_string(raw);
}

}  // namespace kzq
