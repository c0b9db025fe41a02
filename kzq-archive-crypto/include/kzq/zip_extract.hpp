#pragma once
// Extracts a zip into a new folder. The folder appears only once every entry has been written and
// checked; whatever fails, nothing is left behind. WinZip AES entries are authenticated over all of
// their data before the first byte of them is written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"
#include "kzq/zip_reader.hpp"

namespace kzq {

// Extracts every entry of the zip read by `reader` (taken over, closed when this returns) into the new
// folder `destination`, by way of a staging folder beside it. Returns the bytes written into files.
// Files are created new, with the default permissions; folders get no times; nothing is ever created
// as a link or a device. With `keys`, the salts of the AES entries smaller than kAesPlanLimit are read
// first and handed to it, and their keys are taken from it.
ArchiveResult<uint64_t> extract_zip(std::unique_ptr<SeekableReader> reader, const std::filesystem::path& destination,
                                    ConstBytes passphrase, Control& control, AesKeyLookup* keys = nullptr);
// The same with the new folder the entry `name` of the open folder `parent`, whatever that folder's
// path leads to meanwhile; `destination` is its path, for messages.
ArchiveResult<uint64_t> extract_zip_in(std::unique_ptr<SeekableReader> reader, const platform::File& parent,
                                       const std::filesystem::path& name, const std::filesystem::path& destination,
                                       ConstBytes passphrase, Control& control, AesKeyLookup* keys = nullptr);

// Entries at least this large spend far longer on their data than on their keys: theirs are derived
// in place, and planning does not read across them.
constexpr uint64_t kAesPlanLimit = 1 << 20;

// The salt stored at the start of the data of AES entry `index`. Moves the archive's reader.
ArchiveResult<std::array<uint8_t, kAesMaxSaltLength>> read_aes_salt(ZipArchive& archive, uint64_t index);

// Writes one entry's contents to `writer` and returns their length. A folder entry writes nothing.
ArchiveResult<uint64_t> extract_entry(ZipArchive& archive, uint64_t index, Writer& writer, ConstBytes passphrase,
                                      Control& control, AesKeyLookup* keys = nullptr);

// The per-kind steps of extract_entry; `index` must name a file entry of that kind.
ArchiveResult<uint64_t> extract_plain_entry(ZipArchive& archive, uint64_t index, Writer& writer, ConstBytes passphrase,
                                            Control& control);
ArchiveResult<uint64_t> extract_zipcrypto_entry(ZipArchive& archive, uint64_t index, Writer& writer,
                                                ConstBytes passphrase, Control& control);
ArchiveResult<uint64_t> extract_aes_entry(ZipArchive& archive, uint64_t index, Writer& writer, ConstBytes passphrase,
                                          Control& control, AesKeyLookup* keys = nullptr);

struct EntryCopy {
  uint64_t bytes = 0;
  uint32_t crc32 = 0;
};

// Copies an entry's stored data (method 8: raw deflate, anything else: as stored) to `writer`, never
// more than `size` bytes, and fails unless exactly `size` came out.
ArchiveResult<EntryCopy> copy_entry_data(Reader& source, uint16_t method, uint64_t size, Writer& writer,
                                         Control& control);

// Passes bytes on to `inner` up to `limit` and keeps their CRC-32. A write past the limit fails with
// Damaged, carried in the I/O error, and writes nothing of that buffer.
class EntryWriter final : public Writer {
 public:
  EntryWriter(Writer& inner, uint64_t limit) : inner_(&inner), limit_(limit) {}
  IoResult<size_t> write(ConstBytes data) override;
  IoResult<void> flush() override;
  uint64_t written() const { return written_; }
  uint32_t crc32() const { return crc_; }

 private:
  Writer* inner_;
  uint64_t limit_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace kzq
