#pragma once
// A read buffer and a write buffer between the archive file and the library's streams, so the file
// sees few, large system calls.
#include <cstddef>

#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace ops::detail {

// Reads the inner reader through a buffer; a request at least as large as the buffer, made while the
// buffer is empty, goes to the inner reader directly. Borrows the inner reader.
class BufferedReader final : public kzq::Reader {
 public:
  BufferedReader(kzq::Reader& inner, size_t capacity);
  kzq::IoResult<size_t> read(kzq::Bytes buf) override;

 private:
  kzq::Reader& inner_;
  kzq::SecureBuffer buf_;  // may hold plaintext of a stored zip entry
  size_t start_ = 0;
  size_t end_ = 0;
};

// Collects writes into a buffer and hands them on in full buffers; flush() hands on the rest and
// flushes the inner writer. Borrows the inner writer; what is not flushed is dropped with it.
class BufferedWriter final : public kzq::Writer {
 public:
  BufferedWriter(kzq::Writer& inner, size_t capacity);
  kzq::IoResult<size_t> write(kzq::ConstBytes data) override;
  kzq::IoResult<void> flush() override;

 private:
  kzq::IoResult<void> drain();

  kzq::Writer& inner_;
  kzq::SecureBuffer buf_;
  size_t filled_ = 0;
};

}  // namespace ops::detail
