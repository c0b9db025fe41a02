#pragma once
// The zip writer's inside: the counted output, the encrypting entry writer, the records kept for the
// central directory, the writer itself and the walk's sink that feeds it. Only the library and its
// tests use them; callers write archives through encrypt_to_zip.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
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
#include "kzq/zip_writer.hpp"

namespace kzq {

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
  // The same entry from data made before its turn: the same bytes as add_file reading the file, and
  // the same progress (by 64 KiB blocks of the file) and failures, in the same order.
  ArchiveResult<uint64_t> add_prepared_file(std::string_view name, const std::optional<FileTime>& mtime,
                                            PreparedFileData data, Control& control);
  // Writes the central directory and the end records and flushes the output. Consumes the writer:
  // nothing can be added afterwards.
  ArchiveResult<void> finish() &&;

  // The name to store for an entry, after the safety, length and uniqueness checks; registers it.
  // Errors: "{name} cannot be stored safely", "an entry name is longer than 65,535 bytes",
  // "{stem} is added twice" (all InvalidInput).
  ArchiveResult<std::string> entry_name(std::string_view name, bool is_folder);

  uint64_t offset() const { return output_.offset(); }
  const std::vector<CentralRecord>& records() const { return records_; }
  bool deflates() const { return deflate_; }

 private:
  struct FileStart;
  ZipWriter(Writer& output, ConstBytes passphrase, ZipOptions options);
  ArchiveResult<void> write(ConstBytes bytes);
  // The local header, salt and verifier of a file entry; its record and cipher for what follows.
  ArchiveResult<FileStart> start_file(std::string_view name, const std::optional<FileTime>& mtime);
  // The authentication code and data descriptor after `encrypted` bytes of data; records the entry.
  ArchiveResult<uint64_t> end_file(CentralRecord record, AesEntryCipher cipher, uint64_t encrypted);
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
// SizeCheckedReader held to the walked size. The index counts files and folders from 0. With data made
// ahead, entries wait within its limits before they are reported and added, still one by one in walk
// order; drain() adds the rest once the walk has ended (or failed: what it reached still comes first).
class ZipEntrySink {
 public:
  ZipEntrySink(ZipWriter& zip, Control& control, ZipDataAhead* ahead = nullptr)
      : zip_(zip), control_(control), ahead_(ahead) {}
  ArchiveResult<void> operator()(const InputEntry& entry);
  // Adds every entry still waiting; nothing more after a failure.
  ArchiveResult<void> drain();
  uint64_t index() const { return index_; }

 private:
  struct Waiting {
    uint64_t index;
    InputEntry entry;
    bool ahead;  // its data is being made ahead
  };
  // `ahead`: the walk's index of an entry whose data is being made ahead.
  ArchiveResult<void> add(const InputEntry& entry, std::optional<uint64_t> ahead);
  ArchiveResult<void> add_first_waiting();

  ZipWriter& zip_;
  Control& control_;
  ZipDataAhead* ahead_;
  uint64_t index_ = 0;   // entries reported
  uint64_t walked_ = 0;  // entries the walk has handed over
  std::deque<Waiting> waiting_;
  uint64_t waiting_bytes_ = 0;  // of the files among them whose data is made ahead
  bool failed_ = false;
};

}  // namespace kzq
