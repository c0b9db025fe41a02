/*
 * Puts one buffer in front of a reader and one in front of a writer. The reader refills only when
 * its window is empty. The writer drains a full buffer before it takes more. A large request made
 * while the buffer is empty skips the copy.
 */
#include "buffered_io.hpp"

#include <algorithm>
#include <cstring>

namespace ops::detail {

BufferedReader::BufferedReader(kzq::Reader& inner, size_t capacity) : inner_(inner), buf_(capacity, 0) {}

kzq::IoResult<size_t> BufferedReader::read(kzq::Bytes dest) {
  if (start_ == end_) {
    // With capacity 4096 and an empty buffer, an 8192-byte read goes straight to the inner reader.
    if (dest.size() >= buf_.size()) return inner_.read(dest);
    // A zero-byte read leaves start_ equal to end_, and 0 is returned as the end of input.
    KZQ_TRY_ASSIGN(size_t got, inner_.read(kzq::Bytes(buf_)));
    start_ = 0;
    end_ = got;
  }
  size_t n = std::min(dest.size(), end_ - start_);
  if (n > 0) std::memcpy(dest.data(), buf_.data() + start_, n);
  start_ += n;
  return n;
}

BufferedWriter::BufferedWriter(kzq::Writer& inner, size_t capacity) : inner_(inner), buf_(capacity, 0) {}

kzq::IoResult<void> BufferedWriter::drain() {
  // Whatever fails, the buffered bytes are not written twice: the caller gives up on the stream.
  size_t filled = filled_;
  filled_ = 0;
  return inner_.write_all(kzq::ConstBytes(buf_.data(), filled));
}

kzq::IoResult<size_t> BufferedWriter::write(kzq::ConstBytes data) {
  if (filled_ == buf_.size()) KZQ_TRY(drain());
  // write_all keeps the promise of returning data.size().
  if (filled_ == 0 && data.size() >= buf_.size()) {
    KZQ_TRY(inner_.write_all(data));
    return data.size();
  }
  // May take fewer bytes than given; the caller writes the rest again.
  size_t n = std::min(data.size(), buf_.size() - filled_);
  if (n > 0) std::memcpy(buf_.data() + filled_, data.data(), n);
  filled_ += n;
  return n;
}

kzq::IoResult<void> BufferedWriter::flush() {
  if (filled_ > 0) KZQ_TRY(drain());
  return inner_.flush();
}

}  // namespace ops::detail
