/*
 * Implements the seekable readers. BufferedFileReader reads a file at a tracked position through
 * one buffer, SeekableMemoryReader reads bytes in memory, and LimitedReader stops after a set
 * count. read_exact turns a short read into UnexpectedEof. Seeking only moves the position and
 * drops the buffered bytes, so the next read fetches from the new place.
 */
#include "kzq/seekable_reader.hpp"

#include <algorithm>
#include <cstring>

namespace kzq {

// A capacity of 0 becomes 1, so a refill can always hold data.
BufferedFileReader::BufferedFileReader(platform::File file, size_t capacity)
    : file_(std::move(file)), buf_(std::max<size_t>(capacity, 1), 0) {}

IoResult<BufferedFileReader> BufferedFileReader::open(const std::filesystem::path& path, size_t capacity) {
  KZQ_TRY_ASSIGN(platform::File file, platform::File::open_read(path));
  return BufferedFileReader(std::move(file), capacity);
}

IoResult<size_t> BufferedFileReader::read(Bytes buf) {
  if (buf.empty()) return size_t{0};
  // Once the buffer is drained, a large read goes straight to the file; a small one refills the
  // buffer. For example, a 100-byte read with a 4096-byte buffer that fills leaves 3996 bytes for
  // later reads.
  if (start_ == end_) {
    start_ = end_ = 0;
    // A read at least as large as the buffer goes straight to the caller: no copy.
    if (buf.size() >= buf_.size()) {
      KZQ_TRY_ASSIGN(size_t n, file_.read_at(pos_, buf));
      pos_ += n;
      return n;
    }
    KZQ_TRY_ASSIGN(size_t filled, file_.read_at(pos_, Bytes(buf_)));
    end_ = filled;
    if (filled == 0) return size_t{0};
  }
  size_t n = std::min(buf.size(), end_ - start_);
  std::memcpy(buf.data(), buf_.data() + start_, n);
  start_ += n;
  pos_ += n;
  return n;
}

IoResult<void> BufferedFileReader::seek(uint64_t position) {
  start_ = end_ = 0;
  pos_ = position;
  return {};
}

IoResult<uint64_t> BufferedFileReader::seek_end() {
  KZQ_TRY_ASSIGN(platform::Metadata m, file_.stat());
  start_ = end_ = 0;
  pos_ = m.size;
  return m.size;
}

IoResult<size_t> SeekableMemoryReader::read(Bytes buf) {
  // A position past the end, which seek allows, reads as the end of data.
  if (pos_ >= data_.size()) return size_t{0};
  size_t n = std::min<uint64_t>(buf.size(), data_.size() - pos_);
  if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<void> SeekableMemoryReader::seek(uint64_t position) {
  pos_ = position;
  return {};
}

IoResult<uint64_t> SeekableMemoryReader::seek_end() {
  pos_ = data_.size();
  return pos_;
}

IoResult<size_t> LimitedReader::read(Bytes buf) {
  if (remaining_ == 0 || buf.empty()) return size_t{0};
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
  KZQ_TRY_ASSIGN(size_t n, inner_->read(buf.first(want)));
  remaining_ -= n;
  return n;
}

IoResult<void> read_exact(Reader& reader, Bytes buffer) {
  KZQ_TRY_ASSIGN(size_t n, read_full(reader, buffer));
  if (n < buffer.size()) return IoError::fixed(IoKind::UnexpectedEof, "failed to fill whole buffer");
  return {};
}

}  // namespace kzq
