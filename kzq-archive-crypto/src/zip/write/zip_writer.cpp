/*
 * Writes an AES-256 encrypted zip archive in one forward pass to a Writer. Each add_folder,
 * add_file or add_prepared_file call writes its local header at the current offset and keeps a
 * CentralRecord. A file then gets its salt and verifier, its encrypted data, its authentication
 * code and a data descriptor. finish() writes the central directory from the kept records,
 * followed by the end records, and sets done_, after which every add and a second finish are
 * refused. names_ holds each stored stem so that names are unique, and a single Deflater in
 * deflater_ is reset and reused for every deflated entry.
 */
#include "zip/write/archive_writer.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "kzq/staging.hpp"
#include "zip/zip_time.hpp"
#include "zip/write/encrypting_output.hpp"
#include "zip/write/zip_records.hpp"

namespace kzq {

namespace {

// The name length fields of the local and central headers are 16 bits wide.
constexpr size_t kMaxNameLength = 65535;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodStored = 0;
// Sets the salt length in start_file and the per-entry overhead added in end_file.
constexpr AesStrength kStrength = AesStrength::Aes256;

ArchiveError finished_writer() { return ArchiveError::invalid_input("the zip archive is already finished"); }

}  // namespace

ArchiveResult<ZipWriter> ZipWriter::create(Writer& output, ConstBytes passphrase, ZipOptions options) {
  // An empty passphrase is refused before any byte of the archive is written.
  if (passphrase.empty()) {
    // Nothing of the archive was written; what the output buffered before still goes out.
    (void)output.flush();
    return ArchiveError::invalid_input("the passphrase is empty");
  }
  return ZipWriter(output, passphrase, options);
}

ZipWriter::ZipWriter(Writer& output, ConstBytes passphrase, ZipOptions options)
    : output_(output), passphrase_(passphrase), deflate_(options.deflate), keys_(options.keys) {}

// The moved-from writer is marked done, so its destructor does not flush the shared output, and
// its copy of the passphrase is wiped.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : output_(other.output_),
      passphrase_(std::move(other.passphrase_)),
      records_(std::move(other.records_)),
      names_(std::move(other.names_)),
      deflate_(other.deflate_),
      keys_(other.keys_),
      done_(other.done_),
      deflater_(std::move(other.deflater_)) {
  other.done_ = true;
  wipe_secret(other.passphrase_);
}

ZipWriter::~ZipWriter() {
  // Abandoned before finish(): the half-written archive goes out as far as it got, for the caller to
  // remove. The passphrase copy and the compressor's memory are wiped as they are freed.
  if (!done_) (void)output_.flush();
}

ArchiveResult<void> ZipWriter::write(ConstBytes bytes) { return io_result(output_.write_all(bytes)); }

// Strips at most one trailing '/', so "a/" added as a folder gives the stem "a" and is stored as
// "a/", while "a//" leaves the stem "a/" and is refused.
ArchiveResult<std::string> ZipWriter::entry_name(std::string_view name, bool is_folder) {
  std::string_view stem = name;
  if (!stem.empty() && stem.back() == '/') stem.remove_suffix(1);
  // A stem that still ends in '/' would store a file under a folder's name, or a folder whose name
  // the safety rule refuses when it is read back.
  if ((!stem.empty() && stem.back() == '/') || !safe_entry_path(stem)) {
    return ArchiveError::invalid_input(std::string(name) + " cannot be stored safely");
  }
  std::string stored(stem);
  if (is_folder) stored.push_back('/');
  // The length check counts the folder's added '/', and it runs before the stem is recorded, so a
  // refused name does not block a later one.
  if (stored.size() > kMaxNameLength) {
    return ArchiveError::invalid_input("an entry name is longer than 65,535 bytes");
  }
  // Duplicates are keyed on the stem, so a file "a" and a folder "a/" collide.
  if (!names_.emplace(stem).second) return ArchiveError::invalid_input(std::string(stem) + " is added twice");
  return stored;
}

// A folder is only a local header: it has no data and no descriptor, and its sizes stay zero in
// the central record.
ArchiveResult<void> ZipWriter::add_folder(std::string_view name, const std::optional<FileTime>& mtime) {
  if (done_) return finished_writer();
  CentralRecord record;
  KZQ_TRY_ASSIGN(record.name, entry_name(name, true));
  std::tie(record.dos_time, record.dos_date) = dos_date_time(mtime);
  record.unix_mtime = unix_mtime_u32(mtime);
  // The offset is taken before the header is written, because the central header must point at
  // that header's first byte.
  record.local_header_offset = offset();
  record.is_folder = true;
  KZQ_TRY(write(zipfmt::local_header(record)));
  records_.push_back(std::move(record));
  return {};
}

// Carries the record and the entry's cipher from start_file to end_file.
struct ZipWriter::FileStart {
  CentralRecord record;
  AesEntryCipher cipher;
};

// The method is fixed per writer by deflate_. Keys come from keys_ when it is set, otherwise they
// are derived freshly from the passphrase for each entry.
ArchiveResult<ZipWriter::FileStart> ZipWriter::start_file(std::string_view name, const std::optional<FileTime>& mtime) {
  CentralRecord record;
  KZQ_TRY_ASSIGN(record.name, entry_name(name, false));
  std::tie(record.dos_time, record.dos_date) = dos_date_time(mtime);
  record.unix_mtime = unix_mtime_u32(mtime);
  record.method = deflate_ ? kMethodDeflate : kMethodStored;
  record.local_header_offset = offset();
  KZQ_TRY(write(zipfmt::local_header(record)));

  // Salt and verifier leave together, 18 bytes in one write.
  std::array<uint8_t, kAesMaxSaltLength + kAesVerifierLength> head{};
  // head is sized for the largest salt, and only salt_length plus the two verifier bytes are
  // written.
  const size_t salt_length = aes_salt_length(kStrength);
  KZQ_TRY_ASSIGN(const SaltedAesKeys fresh,
                 keys_ != nullptr ? keys_->next() : fresh_aes_keys(passphrase_.bytes(), kStrength));
  KZQ_TRY_ASSIGN(AesEntryCipher cipher, fresh.material.cipher());
  const AesVerifier verifier = fresh.material.verifier();
  std::copy_n(fresh.salt.begin(), salt_length, head.begin());
  head[salt_length] = verifier[0];
  head[salt_length + 1] = verifier[1];
  KZQ_TRY(write(ConstBytes(head).first(salt_length + kAesVerifierLength)));
  return FileStart{std::move(record), std::move(cipher)};
}

// Finishing the cipher yields the authentication code, which follows the encrypted data directly.
// compressed_size then counts the encrypted bytes plus the salt, verifier and code overhead. The
// return value is the uncompressed size.
ArchiveResult<uint64_t> ZipWriter::end_file(CentralRecord record, AesEntryCipher cipher, uint64_t encrypted) {
  auto code = aes_entry_finish(std::move(cipher));
  if (!code) return error_from_io(std::move(code).error());
  KZQ_TRY(write(ConstBytes(*code)));

  record.compressed_size = encrypted + aes_overhead(kStrength);
  KZQ_TRY(write(zipfmt::data_descriptor(record.compressed_size, record.uncompressed_size)));
  const uint64_t size = record.uncompressed_size;
  records_.push_back(std::move(record));
  return size;
}

ArchiveResult<uint64_t> ZipWriter::add_file(std::string_view name, const std::optional<FileTime>& mtime, Reader& reader,
                                            Control& control) {
  if (done_) return finished_writer();
  // Cancellation is checked before the header, so a cancelled entry leaves no bytes behind.
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(FileStart file, start_file(name, mtime));
  AesEntryWriter sink(output_, std::move(file.cipher));
  KZQ_TRY_ASSIGN(file.record.uncompressed_size, write_entry_data(sink, reader, control));
  // Read before take_cipher moves the cipher out of the sink.
  const uint64_t encrypted = sink.written();
  return end_file(std::move(file.record), sink.take_cipher(), encrypted);
}

ArchiveResult<uint64_t> ZipWriter::add_prepared_file(std::string_view name, const std::optional<FileTime>& mtime,
                                                     PreparedFileData data, Control& control) {
  if (done_) return finished_writer();
  // The method field comes from deflate_, so data that was prepared the other way would contradict
  // its header.
  if (data.deflated != deflate_) return ArchiveError::invalid_input("the file's data was made for another method");
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(FileStart file, start_file(name, mtime));
  // Where reading the file would have failed.
  KZQ_TRY(std::move(data.read));
  const Bytes bytes(data.data);
  // Encrypts the kept bytes in place in pieces of AesEntryWriter::kScratchSize, then writes them
  // all in one call.
  for (size_t at = 0; at < bytes.size(); at += AesEntryWriter::kScratchSize) {
    const Bytes piece = bytes.subspan(at, std::min(AesEntryWriter::kScratchSize, bytes.size() - at));
    KZQ_TRY(io_result(aes_entry_encrypt(file.cipher, piece)));
  }
  KZQ_TRY(write(bytes));
  // The progress of a copy of the file, block by block.
  for (uint64_t left = data.size; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, kBlockSize);
    control.total += n;
    if (control.progress) control.progress(control.total);
    left -= n;
    KZQ_TRY(control.check_cancel());
  }
  file.record.uncompressed_size = data.size;
  return end_file(std::move(file.record), std::move(file.cipher), bytes.size());
}

// Stored data is copied straight into the encrypting sink. Deflated data passes through the
// compressor, whose output lands in the sink's scratch buffer. finish() must run before end_file
// so the stream's tail is encrypted before the cipher is finished.
ArchiveResult<uint64_t> ZipWriter::write_entry_data(AesEntryWriter& sink, Reader& reader, Control& control) {
  if (!deflate_) return copy_with_control(reader, sink, control);
  KZQ_TRY(io_result(Deflater::ready(deflater_)));
  EncryptingOutput encrypting(sink);
  DeflateWriter compressor(*deflater_, encrypting);
  KZQ_TRY_ASSIGN(uint64_t size, copy_with_control(reader, compressor, control));
  KZQ_TRY(io_result(compressor.finish()));
  return size;
}

ArchiveResult<void> ZipWriter::finish() && {
  if (done_) return finished_writer();
  // done_ is set before any write, so a failure partway through still refuses a second finish and
  // any further add.
  done_ = true;
  deflater_.reset();
  wipe_secret(passphrase_);
  const uint64_t directory_offset = offset();
  for (const CentralRecord& record : records_) KZQ_TRY(write(zipfmt::central_header(record)));
  // The directory size is measured from the offsets rather than summed from the records.
  const uint64_t directory_size = offset() - directory_offset;
  // The entry count covers folders and files alike, since both are in records_.
  KZQ_TRY(write(zipfmt::end_records(records_.size(), directory_offset, directory_size)));
  records_.clear();
  names_.clear();
  return io_result(output_.flush());
}

}  // namespace kzq
