/*
 * Parses a tar stream one header block at a time and returns one TarEntry per stored item. It
 * folds GNU long-name and long-link records and a pax extended header into the entry that follows
 * them. next() and the EntryData reader share data_.remaining and padding_. The caller reads an
 * entry's data through data() between calls, and next() skips whatever was left, plus the padding,
 * before reading the next header. Long names and extended headers are read whole, after their
 * sizes are checked against fixed caps. Once the end is seen, ended_ makes every later call return
 * nothing.
 */
#include "tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "kzq/tar_fields.hpp"

namespace ops::detail {

using kzq::ArchiveError;

namespace {

using namespace kzq::tar_fields;

using Block = std::array<uint8_t, kBlock>;

// A numeric header field: octal digits between optional leading blanks and trailing blanks or NULs,
// or the GNU base-256 form (high bit set, big-endian). Negative or overlong values are not numbers.
std::optional<uint64_t> parse_number(const uint8_t* field, size_t width) {
  // A set high bit marks the base-256 form. The remaining bytes then hold a big-endian value.
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return std::nullopt;  // a negative value, or more than 64 bits
    uint64_t value = 0;
    for (size_t i = 1; i < width; ++i) {
      // If any of the top 8 bits are already set, the shift would drop them, so the value is
      // refused before it overflows.
      if (value > (std::numeric_limits<uint64_t>::max() >> 8)) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  size_t digits = 0;
  uint64_t value = 0;
  // Digits are taken three bits at a time, with the same overflow check as above. For example,
  // "0000644" followed by a NUL gives 420.
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    if (value > (std::numeric_limits<uint64_t>::max() >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  // A field of only blanks or NULs is not a number.
  if (digits == 0) return std::nullopt;
  // Only blanks or NULs may follow the digits. For example, "12 3" or a digit 8 makes the whole
  // field unreadable.
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  }
  return value;
}

std::string c_string(const uint8_t* field, size_t width) {
  const auto* begin = reinterpret_cast<const char*>(field);
  // strnlen stops at the first NUL. A field with no NUL is taken at its full width.
  return std::string(begin, strnlen(begin, width));
}

bool checksum_matches(const Block& h) {
  auto stored = parse_number(&h[kChecksum.offset], kChecksum.width);
  if (!stored) return false;
  uint64_t sum = 0;
  const size_t end = kChecksum.offset + kChecksum.width;
  // The sum counts each checksum byte as a space, as it was when the header was written. The
  // stored value may be octal or base-256, since it goes through parse_number.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= kChecksum.offset && i < end) ? ' ' : h[i];
  return sum == *stored;
}

// The records of a pax extended header: "<length> <key>=<value>\n", the length counting the whole
// record in decimal. Only the path and the size change how an entry is read; the rest is ignored.
struct PaxFields {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
};

// For example, "26 path=some/dir/file.txt" followed by a newline is one record. The two digits,
// the space, the 22-byte key=value and the newline add up to 26.
kzq::ArchiveResult<PaxFields> parse_pax(std::string_view data) {
  const ArchiveError bad = ArchiveError::damaged("a tar extended header is malformed");
  PaxFields fields;
  while (!data.empty()) {
    size_t space = data.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 19) return bad;  // 19 digits always fit in 64 bits
    uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return bad;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    // The length must leave room past the digits and the space, must fit in what is left, and must
    // end on the newline. The record taken below drops the prefix and the newline.
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return bad;
    std::string_view record = data.substr(space + 1, length - space - 2);
    size_t eq = record.find('=');
    // An empty key is refused, but an empty value is kept as it is.
    if (eq == std::string_view::npos || eq == 0) return bad;
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    // If path appears twice in one header, the later value wins. The same holds for size.
    if (key == "path") {
      fields.path = std::string(value);
    } else if (key == "size") {
      // Twenty digits is as many as the largest 64-bit value has. Each added digit is checked
      // against overflow before it is added.
      if (value.empty() || value.size() > 20) return bad;
      uint64_t size = 0;
      for (char c : value) {
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (c < '0' || c > '9' || size > (std::numeric_limits<uint64_t>::max() - digit) / 10) return bad;
        size = size * 10 + digit;
      }
      fields.size = size;
    }
    data.remove_prefix(length);
  }
  return fields;
}

}  // namespace

// A type byte of NUL means a regular file, the same as '0'.
std::string tar_type_name(uint8_t type) {
  switch (type) {
    case '0':
    case 0: return "Regular";
    case '1': return "Link";
    case '2': return "Symlink";
    case '3': return "Char";
    case '4': return "Block";
    case '5': return "Directory";
    case '6': return "Fifo";
    case '7': return "Continuous";
    case 'L': return "GNULongName";
    case 'K': return "GNULongLink";
    case 'S': return "GNUSparse";
    case 'g': return "XGlobalHeader";
    case 'x': return "XHeader";
    // An unknown type is printed in decimal. For example, 'Z' gives "__Nonexhaustive(90)".
    default: return "__Nonexhaustive(" + std::to_string(type) + ")";
  }
}

// data_ wraps the same stream as in_. scratch_ is the 8192-byte buffer through which skip discards
// bytes.
TarReader::TarReader(kzq::Reader& in) : in_(in), data_(in), scratch_(8192, 0) {}

// Reads are cut to remaining, so the caller can never read into the next header. Running out
// before remaining reaches zero means the stream is damaged.
kzq::IoResult<size_t> TarReader::EntryData::read(kzq::Bytes buf) {
  if (remaining == 0 || buf.empty()) return size_t{0};
  if (buf.size() > remaining) buf = buf.first(static_cast<size_t>(remaining));
  KZQ_TRY_ASSIGN(size_t n, in_.read(buf));
  if (n == 0) return kzq::into_io_error(ArchiveError::damaged("the tar stream ends inside an entry"));
  remaining -= n;
  return n;
}

// The result tells a failed read, passed on as its I/O error, from a stream that ends early,
// reported with cut_short.
kzq::ArchiveResult<void> TarReader::read_exact(kzq::Bytes buf, const char* cut_short) {
  auto got = kzq::read_full(in_, buf);
  if (!got) return kzq::error_from_io(std::move(got).error());
  if (*got != buf.size()) return ArchiveError::damaged(cut_short);
  return {};
}

// Skips in pieces no larger than scratch_. For example, 20000 bytes are read as 8192, 8192 and
// 3616.
kzq::ArchiveResult<void> TarReader::skip(uint64_t count) {
  while (count > 0) {
    size_t step = static_cast<size_t>(std::min<uint64_t>(count, scratch_.size()));
    KZQ_TRY(read_exact(kzq::Bytes(scratch_.data(), step), "the tar stream ends inside an entry"));
    count -= step;
  }
  return {};
}

kzq::ArchiveResult<std::string> TarReader::read_record(uint64_t size, uint64_t cap, const char* too_long) {
  // The size is only a claim until the bytes are there: it is capped before anything is allocated.
  if (size > cap) return ArchiveError::damaged(too_long);
  std::string data(static_cast<size_t>(size), '\0');
  KZQ_TRY(read_exact(kzq::Bytes(reinterpret_cast<uint8_t*>(data.data()), data.size()),
                     "the tar stream ends inside an entry"));
  // This skips the zero bytes up to the next block boundary. The outer modulo makes a size that is
  // a whole number of blocks skip nothing.
  KZQ_TRY(skip((kBlock - size % kBlock) % kBlock));
  return data;
}

kzq::ArchiveResult<std::optional<TarEntry>> TarReader::next() {
  if (ended_) return std::optional<TarEntry>();
  // The caller may have read only part of the data, or none of it. The rest is discarded here.
  KZQ_TRY(skip(data_.remaining));
  // remaining and padding_ are reset so that the next call does not skip these bytes a second
  // time.
  data_.remaining = 0;
  KZQ_TRY(skip(padding_));
  padding_ = 0;

  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  std::optional<PaxFields> pax;
  auto pending = [&] { return long_name || long_link || pax; };
  for (;;) {
    Block h{};
    auto got = kzq::read_full(in_, h);
    if (!got) return kzq::error_from_io(std::move(got).error());
    // Only the bytes actually read are checked, so a short read is never mistaken for an end
    // block.
    bool zero = std::all_of(h.begin(), h.begin() + *got, [](uint8_t b) { return b == 0; });
    // The stream ends cleanly at a header boundary or at the first all-zero block. Any second zero
    // block after it is never read.
    if (*got == 0 || (*got == kBlock && zero)) {
      // A long name or extended header with no entry after it is treated as damage, not as the
      // end.
      if (pending()) return ArchiveError::damaged("a tar long name or extended header has no entry");
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (*got != kBlock) return ArchiveError::damaged("the tar stream ends inside a header");
    if (!checksum_matches(h)) return ArchiveError::damaged("a tar header checksum does not match");
    auto size = parse_number(&h[kSize.offset], kSize.width);
    if (!size) return ArchiveError::damaged("a tar header size cannot be read");
    const uint8_t type = h[kType.offset];

    // The record's data is the name itself. 'L' holds the entry's name and 'K' holds its link
    // target.
    if (type == 'L' || type == 'K') {
      std::optional<std::string>& slot = type == 'L' ? long_name : long_link;
      if (slot) return ArchiveError::damaged("two tar long names describe one entry");
      KZQ_TRY_ASSIGN(std::string name, read_record(*size, kMaxTarLongName, "a tar long name is too long"));
      name.resize(strnlen(name.data(), name.size()));  // the name ends at its NUL
      slot = std::move(name);
      continue;
    }
    if (type == 'x') {
      if (pax) return ArchiveError::damaged("two tar extended headers describe one entry");
      KZQ_TRY_ASSIGN(std::string data, read_record(*size, kMaxTarExtendedHeader, "a tar extended header is too long"));
      // Any other type, including 'g' and 'S', is returned below as an entry with its raw type,
      // for the caller to judge.
      KZQ_TRY_ASSIGN(pax, parse_pax(data));
      continue;
    }

    TarEntry entry;
    entry.type = type;
    // The name is chosen in this order: the GNU long name, then the pax path, then the header's
    // own name and prefix.
    if (long_name) {
      entry.name = std::move(*long_name);
    } else if (pax && pax->path) {
      entry.name = std::move(*pax->path);
    } else {
      entry.name = c_string(&h[kName.offset], kName.width);
      // POSIX ustar keeps the start of a long path in the prefix field; GNU uses those bytes otherwise.
      if (std::memcmp(&h[kMagic.offset], "ustar\0", 6) == 0 && h[kPrefix.offset] != 0) {
        entry.name = c_string(&h[kPrefix.offset], kPrefix.width) + "/" + entry.name;
      }
    }
    // A pax size overrides the header's size, and it also sets how much data and padding follow.
    entry.size = pax && pax->size ? *pax->size : *size;
    // mtime is left empty if the field cannot be read. It does not fail the entry.
    entry.mtime = parse_number(&h[kMtime.offset], kMtime.width);
    data_.remaining = entry.size;
    // As in read_record, a size that is a whole number of blocks needs no padding.
    padding_ = (kBlock - entry.size % kBlock) % kBlock;
    return std::optional<TarEntry>(std::move(entry));
  }
}

}  // namespace ops::detail
