#pragma once
// Writes the "compatible" archive: a zip whose every file is deflated and encrypted with WinZip AES-256
// (AE-2, so every CRC-32 field holds 0), in one forward pass that never seeks. Sizes follow each
// entry's data in a data descriptor and are repeated in the central directory; zip64 fields appear
// only where a value needs them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/file_time.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"
#include "kzq/walk.hpp"
#include "kzq/zip_aes.hpp"

namespace kzq {

struct ZipOptions {
  // True: raw deflate at level 6 (method 8). False: stored (method 0).
  bool deflate = true;
  // Each file entry's salt and keys; without one they are made in turn as entries are added.
  AesKeySupply* keys = nullptr;
};

// The archive's output and the count of bytes that have gone through it since the archive began;
// every offset in the archive is a value of that count. Borrows the writer.
class ZipOutput {
 public:
  explicit ZipOutput(Writer& out) : out_(&out) {}

  // Repeats until every byte is taken, retrying interrupted writes and counting each accepted part;
  // a write that takes nothing fails with "failed to write whole buffer".
  IoResult<void> write_all(ConstBytes data);
  IoResult<void> flush() { return out_->flush(); }
  uint64_t offset() const { return offset_; }

 private:
  Writer* out_;
  uint64_t offset_ = 0;
};

// Encrypts one file's data on its way to the output: each write takes at most 64 KiB, encrypts it in
// a scratch buffer (counter mode, then HMAC-SHA1 over the ciphertext) and writes it out in full.
// The scratch buffer is wiped when the writer is dropped. Borrows the output.
class AesEntryWriter final : public Writer {
 public:
  static constexpr size_t kScratchSize = 65536;

  AesEntryWriter(ZipOutput& output, AesEntryCipher cipher);
  AesEntryWriter(const AesEntryWriter&) = delete;
  AesEntryWriter& operator=(const AesEntryWriter&) = delete;

  IoResult<size_t> write(ConstBytes data) override;
  IoResult<void> flush() override { return output_.flush(); }

  // For a producer that fills the scratch buffer itself (the compressor), saving a copy: encrypts
  // and writes the first n bytes of scratch().
  Bytes scratch() { return Bytes(scratch_); }
  IoResult<void> write_scratch(size_t n);

  // Encrypted bytes written so far (salt, verifier and code not included).
  uint64_t written() const { return written_; }
  // Hands the cipher over for aes_entry_finish once the data has been written.
  AesEntryCipher take_cipher() { return std::move(cipher_); }

 private:
  ZipOutput& output_;
  AesEntryCipher cipher_;
  SecureBuffer scratch_;
  uint64_t written_ = 0;
};

// What the central directory needs of one entry, kept until finish().
struct CentralRecord {
  std::string name;  // as stored; folders end in '/'
  std::optional<uint32_t> unix_mtime;
  uint64_t compressed_size = 0;  // files: encrypted data + 28
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t method = 0;  // the actual method: 8 or 0
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  bool is_folder = false;
};

class Deflater;

// One archive being written. The archive must start at the very beginning of the output. Dropped
// without finish() (after a failure), it flushes what the output buffered (errors ignored), writes no
// central directory and wipes its passphrase copy: the output is then not a zip and must be removed.
class ZipWriter {
 public:
  // An empty passphrase gives InvalidInput "the passphrase is empty"; the output is flushed (errors
  // ignored) and nothing is written. Borrows the output.
  static ArchiveResult<ZipWriter> create(Writer& output, ConstBytes passphrase, ZipOptions options);

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // A folder entry: no data, no encryption, no check of the cancel flag.
  ArchiveResult<void> add_folder(std::string_view name, const std::optional<FileTime>& mtime);
  // A file entry with the reader's data to its end; returns the number of bytes read. Checks the
  // cancel flag first and for every 64 KiB block, reporting progress as blocks pass.
  ArchiveResult<uint64_t> add_file(std::string_view name, const std::optional<FileTime>& mtime, Reader& reader,
                                   Control& control);
  // Writes the central directory and the end records and flushes the output. Consumes the writer:
  // nothing can be added afterwards.
  ArchiveResult<void> finish() &&;

  // The name to store for an entry, after the safety, length and uniqueness checks; registers it.
  // Errors: "{name} cannot be stored safely", "an entry name is longer than 65,535 bytes",
  // "{stem} is added twice" (all InvalidInput).
  ArchiveResult<std::string> entry_name(std::string_view name, bool is_folder);

  uint64_t offset() const { return output_.offset(); }
  const std::vector<CentralRecord>& records() const { return records_; }

 private:
  ZipWriter(Writer& output, ConstBytes passphrase, ZipOptions options);
  ArchiveResult<void> write(ConstBytes bytes);
  ArchiveResult<uint64_t> write_entry_data(AesEntryWriter& sink, Reader& reader, Control& control);

  ZipOutput output_;
  SecretBytes passphrase_;
  std::vector<CentralRecord> records_;
  std::set<std::string, std::less<>> names_;  // stems, compared byte for byte
  bool deflate_;
  AesKeySupply* keys_;
  bool done_ = false;                   // finished, or moved from
  std::unique_ptr<Deflater> deflater_;  // made with the first deflated file, reset for each
};

// The walk's sink of a zip write: reports each entry, then adds it; a file is read through a
// SizeCheckedReader held to the walked size. The index counts files and folders from 0.
class ZipEntrySink {
 public:
  ZipEntrySink(ZipWriter& zip, Control& control) : zip_(zip), control_(control) {}
  ArchiveResult<void> operator()(const InputEntry& entry);
  uint64_t index() const { return index_; }

 private:
  ZipWriter& zip_;
  Control& control_;
  uint64_t index_ = 0;
};

// The whole zip archive of the inputs, in the input walk's order, written to `output` and flushed.
// Cancelled (checked first) leaves the output untouched. After any other failure the output holds a
// partial archive that the caller removes.
ArchiveResult<void> encrypt_to_zip(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                                   const ZipOptions& options, Control& control);

}  // namespace kzq
