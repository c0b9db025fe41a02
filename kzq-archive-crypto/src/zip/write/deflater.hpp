#pragma once
// Raw deflate at level 6 (zlib, no header) feeding an output's scratch buffer directly: an entry's
// encrypting writer (encrypting_output.hpp), so the compressed bytes are encrypted where zlib put them,
// or a buffer that keeps a small file's compressed data until its entry is written.
#include <zlib.h>

#include <memory>

#include "kzq/io.hpp"

namespace kzq {

// One zlib stream, reset for each entry. Its memory is wiped when freed: the window holds plaintext.
class Deflater {
 public:
  static IoResult<std::unique_ptr<Deflater>> create();
  // A fresh stream in `slot`: the deflater made there the first time, reset after that.
  static IoResult<void> ready(std::unique_ptr<Deflater>& slot);
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  // Starts a new stream (the previous one may have ended anywhere).
  IoResult<void> reset();
  z_stream& stream() { return z_; }

 private:
  Deflater() = default;
  z_stream z_{};
  bool open_ = false;
};

// Where a deflate stream's bytes go: zlib fills scratch(), then emit(n) takes its first n bytes.
class CompressedOutput {
 public:
  virtual Bytes scratch() = 0;
  virtual IoResult<void> emit(size_t n) = 0;
  virtual IoResult<void> flush() = 0;

 protected:
  ~CompressedOutput() = default;
};

// Compresses everything written into one deflate stream whose bytes go out through the sink.
class DeflateWriter final : public Writer {
 public:
  DeflateWriter(Deflater& deflater, CompressedOutput& sink) : z_(deflater.stream()), sink_(sink) {}

  // Takes all of `data`; compressed output leaves whenever the scratch buffer is full.
  IoResult<size_t> write(ConstBytes data) override;
  IoResult<void> flush() override { return sink_.flush(); }
  // Ends the stream and writes out what zlib still held.
  IoResult<void> finish();

 private:
  IoResult<void> run(int mode);

  z_stream& z_;
  CompressedOutput& sink_;
  size_t filled_ = 0;  // compressed bytes waiting in the sink's scratch buffer
};

}  // namespace kzq
