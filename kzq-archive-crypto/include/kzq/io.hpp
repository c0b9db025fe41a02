#pragma once
// Byte stream interfaces that the library's readers, writers and the platform's files share.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kzq/io_error.hpp"

namespace kzq {

using Bytes = std::span<uint8_t>;
using ConstBytes = std::span<const uint8_t>;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means end of input.
  virtual IoResult<size_t> read(Bytes buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes some of the bytes (at least one unless data is empty).
  virtual IoResult<size_t> write(ConstBytes data) = 0;
  virtual IoResult<void> flush() { return {}; }
  // Writes all bytes, repeating interrupted and partial writes.
  IoResult<void> write_all(ConstBytes data);
};

// Reads until the buffer is full or the input ends; interrupted reads are repeated.
IoResult<size_t> read_full(Reader& reader, Bytes buffer);

}  // namespace kzq
