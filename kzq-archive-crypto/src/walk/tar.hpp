#pragma once
// The payload of a KZQ1 container: a GNU tar stream of the input walk's entries.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"
#include "kzq/walk.hpp"

namespace kzq {

// Writes a GNU tar stream into any Writer: folders (type '5', mode 0755) and regular files (type '0',
// mode 0644), uid and gid 0; names over 100 bytes get a long-name ('L') entry first. The stream ends in
// two zero blocks and is not padded to a record size. Failures are plain I/O errors, as from any
// foreign stream code; an ArchiveError carried inside one is recovered with error_from_io.
class TarWriter {
 public:
  // `out` must outlive this writer.
  explicit TarWriter(Writer& out);
  // When finish() was not reached, still tries to end the stream (failures ignored).
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // `name` is the archive name with its trailing '/'.
  IoResult<void> append_folder(std::string_view name, uint64_t mtime);
  // Copies `data` to its end, which must come after exactly `size` bytes.
  IoResult<void> append_file(std::string_view name, uint64_t size, uint64_t mtime, Reader& data);
  // Writes the two end blocks; nothing may be appended afterwards.
  IoResult<void> finish();

 private:
  IoResult<void> write_header(std::string_view name, char type, uint32_t mode, uint64_t size, uint64_t mtime);

  Writer& out_;
  SecureBuffer buffer_;  // file data is plaintext
  bool finished_ = false;
};

// The sink of a KZQ1 write: reports each entry, then appends it to the tar stream, a file's data read
// through a controlled SizeCheckedReader.
class TarEntrySink {
 public:
  TarEntrySink(TarWriter& tar, Control& control) : tar_(tar), control_(control) {}
  ArchiveResult<void> operator()(const InputEntry& entry);
  uint64_t index() const { return index_; }

 private:
  TarWriter& tar_;
  Control& control_;
  uint64_t index_ = 0;
};

// Everything of a KZQ1 write between the header and the final chunk: plan_inputs and the plan report,
// the walk into a tar stream over `out`, and the end of the stream.
ArchiveResult<void> write_tar_payload(std::span<const std::filesystem::path> inputs, Writer& out, Control& control);

}  // namespace kzq
