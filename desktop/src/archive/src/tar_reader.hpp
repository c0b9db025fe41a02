#pragma once
// Reads the tar stream of a KZQ1 payload. Written by hand, like the writer: the payload is plaintext
// that must never be trusted further than it is checked, and the reader has to name every entry type
// exactly and never create links, devices or stored permissions, which general tar libraries would.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kzq/archive_error.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace ops::detail {

// Long names and extended headers are read whole into memory; nothing longer is accepted.
constexpr uint64_t kMaxTarLongName = 65536;
constexpr uint64_t kMaxTarExtendedHeader = 65536;

// The name of an entry type in sentences: "Regular", "Symlink", ..., "__Nonexhaustive(n)".
std::string tar_type_name(uint8_t type);

struct TarEntry {
  std::string name;  // the stored bytes, a long name or extended header's path folded in
  uint8_t type = '0';
  uint64_t size = 0;
  std::optional<uint64_t> mtime;  // none when the header's field cannot be read

  bool is_file() const { return type == '0' || type == 0 || type == '7'; }
  bool is_dir() const { return type == '5'; }
};

class TarReader {
 public:
  // Borrows the stream.
  explicit TarReader(kzq::Reader& in);

  // The next entry, after whatever is left of the current one's data; nothing once the end block
  // (or the end of the stream at a header boundary) is reached. Long-name and extended-header
  // records are folded into the entry they describe.
  kzq::ArchiveResult<std::optional<TarEntry>> next();

  // The current entry's data: exactly its size, then the end. Read failures are I/O errors carrying
  // an ArchiveError.
  kzq::Reader& data() { return data_; }

 private:
  class EntryData final : public kzq::Reader {
   public:
    explicit EntryData(kzq::Reader& in) : in_(in) {}
    kzq::IoResult<size_t> read(kzq::Bytes buf) override;
    uint64_t remaining = 0;

   private:
    kzq::Reader& in_;
  };

  kzq::ArchiveResult<void> skip(uint64_t count);
  kzq::ArchiveResult<void> read_exact(kzq::Bytes buf, const char* cut_short);
  kzq::ArchiveResult<std::string> read_record(uint64_t size, uint64_t cap, const char* too_long);

  kzq::Reader& in_;
  EntryData data_;
  uint64_t padding_ = 0;  // zero bytes after the current entry's data
  bool ended_ = false;
  kzq::SecureBuffer scratch_;
};

}  // namespace ops::detail
