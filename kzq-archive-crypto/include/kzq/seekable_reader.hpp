#pragma once
// Readers that can move: the buffered reader over an archive file that the zip reader and the
// extraction share, one over bytes in memory, and a reader limited to a byte count.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "kzq/io.hpp"
#include "kzq/platform.hpp"
#include "kzq/secret.hpp"

namespace kzq {

class SeekableReader : public Reader {
 public:
  // Moves to an absolute position and drops whatever was buffered; a position past the end reads as
  // the end of the input.
  virtual IoResult<void> seek(uint64_t position) = 0;
  // The length of the data; the position moves to the end.
  virtual IoResult<uint64_t> seek_end() = 0;
  virtual uint64_t position() const = 0;
};

// Reads a file through a buffer with positioned reads (pread), so the file's own offset never matters.
class BufferedFileReader final : public SeekableReader {
 public:
  explicit BufferedFileReader(platform::File file, size_t capacity = 65536);
  // Opens an existing file for reading, following links (an archive the user named).
  static IoResult<BufferedFileReader> open(const std::filesystem::path& path, size_t capacity = 65536);

  IoResult<size_t> read(Bytes buf) override;
  IoResult<void> seek(uint64_t position) override;
  IoResult<uint64_t> seek_end() override;
  uint64_t position() const override { return pos_; }

 private:
  platform::File file_;
  // Stored entries are plaintext; the buffer is wiped like every other plaintext buffer.
  SecureBuffer buf_;
  size_t start_ = 0;  // next unread byte in buf_
  size_t end_ = 0;    // bytes valid in buf_
  uint64_t pos_ = 0;  // file position of the next byte the caller gets
};

// A seekable reader over bytes it owns.
class SeekableMemoryReader final : public SeekableReader {
 public:
  explicit SeekableMemoryReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  IoResult<size_t> read(Bytes buf) override;
  IoResult<void> seek(uint64_t position) override;
  IoResult<uint64_t> seek_end() override;
  uint64_t position() const override { return pos_; }

 private:
  std::vector<uint8_t> data_;
  uint64_t pos_ = 0;
};

// Gives at most `limit` bytes of the inner reader, then the end of input. Borrows the inner reader.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& inner, uint64_t limit) : inner_(&inner), remaining_(limit) {}
  IoResult<size_t> read(Bytes buf) override;
  uint64_t remaining() const { return remaining_; }

 private:
  Reader* inner_;
  uint64_t remaining_;
};

// Fills the whole buffer, repeating interrupted and short reads; the end of input before it is full is
// an error of kind UnexpectedEof.
IoResult<void> read_exact(Reader& reader, Bytes buffer);

}  // namespace kzq
