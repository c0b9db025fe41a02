#pragma once
// Writes the "compatible" archive: a zip whose every file is deflated and encrypted with WinZip AES-256
// (AE-2, so every CRC-32 field holds 0), in one forward pass that never seeks. Sizes follow each
// entry's data in a data descriptor and are repeated in the central directory; zip64 fields appear
// only where a value needs them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"
#include "kzq/walk.hpp"
#include "kzq/zip_aes.hpp"

namespace kzq {

class ZipDataAhead;

struct ZipOptions {
  // True: raw deflate at level 6 (method 8). False: stored (method 0).
  bool deflate = true;
  // Each file entry's salt and keys; without one they are made in turn as entries are added.
  AesKeySupply* keys = nullptr;
  // Files' data read and compressed ahead of their turn; without one each file is read as its entry
  // is written. The archive's bytes are the same either way.
  ZipDataAhead* ahead = nullptr;
};

// A file entry's data made before its turn, as the writer stores it before encryption: the file opened
// as the walk's sink opens it, read to its end (held to the walked size) and deflated or kept as it
// is. The bytes are the file's (compressed) plaintext and are wiped when dropped.
struct PreparedFileData {
  ArchiveResult<void> opened;  // the failure to open the file, if it could not be opened
  ArchiveResult<void> read;    // the failure to read or compress it
  SecureBuffer data;
  uint64_t size = 0;  // bytes read from the file
  bool deflated = false;
};

class Deflater;

// Makes PreparedFileData, keeping its compressor and buffers from one file to the next. One thread at
// a time.
class ZipFileDataMaker {
 public:
  ZipFileDataMaker();
  ZipFileDataMaker(const ZipFileDataMaker&) = delete;
  ZipFileDataMaker& operator=(const ZipFileDataMaker&) = delete;
  ~ZipFileDataMaker();

  PreparedFileData make(const InputEntry& entry, bool deflate);

 private:
  ArchiveResult<void> fill(PreparedFileData& out, Reader& reader, uint64_t expected, bool deflate);

  std::unique_ptr<Deflater> deflater_;
  SecureBuffer block_;
  SecureBuffer scratch_;
};

// Where the walk's sink of a zip write gets files' data made ahead of their turn: the caller makes it
// on threads of its own, one ZipFileDataMaker each. The sink tells it of every entry as the walk
// reaches it; the walk goes on while the entries not yet written stay within the limits, and each
// entry is written in walk order, with what was made for it.
class ZipDataAhead {
 public:
  virtual ~ZipDataAhead() = default;
  // How far the walk may be ahead of the writing: entries, and bytes of the files taken on.
  virtual size_t entries_ahead() const = 0;
  virtual uint64_t bytes_ahead() const = 0;
  // Entry `index` (files and folders, counted from 0) has been walked; its data is to be deflated when
  // `deflate`. True when its data is taken on, to be made ahead.
  virtual bool upcoming(uint64_t index, const InputEntry& entry, bool deflate) = 0;
  // What was made for an entry taken on, waiting for it; nothing when it cannot be had after all (the
  // writer then reads the file itself).
  virtual std::optional<PreparedFileData> take(uint64_t index) = 0;
};

// The whole zip archive of the inputs, in the input walk's order, written to `output` and flushed.
// Cancelled (checked first) leaves the output untouched. After any other failure the output holds a
// partial archive that the caller removes.
ArchiveResult<void> encrypt_to_zip(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                                   const ZipOptions& options, Control& control);

}  // namespace kzq
