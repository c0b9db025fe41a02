/*
 * Loop helpers over Reader and Writer that retry interrupted calls until a buffer is wholly
 * written or filled.
 */
#include "kzq/io.hpp"

namespace kzq {

IoResult<void> Writer::write_all(ConstBytes data) {
  while (!data.empty()) {
    auto n = write(data);
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return std::move(n).error();
    }
    // A write that accepts nothing would otherwise loop for ever, so it fails as WriteZero
    // instead.
    if (*n == 0) return IoError::fixed(IoKind::WriteZero, "failed to write whole buffer");
    data = data.subspan(*n);
  }
  return {};
}

IoResult<size_t> read_full(Reader& reader, Bytes buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = reader.read(buffer.subspan(filled));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return std::move(n).error();
    }
    if (*n == 0) break;
    filled += *n;
  }
  // The result is short only at end of input: a 10-byte buffer with 4 bytes left returns 4, and
  // the caller must compare.
  return filled;
}

}  // namespace kzq
