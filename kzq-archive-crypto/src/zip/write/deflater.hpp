#pragma once
// Raw deflate at level 6 (zlib, no header) feeding an AesEntryWriter's scratch buffer directly, so the
// compressed bytes are encrypted where zlib put them.
#include <zlib.h>

#include <memory>

#include "kzq/io.hpp"
#include "kzq/zip_writer.hpp"

namespace kzq {

// One zlib stream, reset for each entry. Its memory is wiped when freed: the window holds plaintext.
class Deflater {
 public:
  static IoResult<std::unique_ptr<Deflater>> create();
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

// Compresses everything written into one deflate stream whose bytes go out through the sink.
class DeflateWriter final : public Writer {
 public:
  DeflateWriter(Deflater& deflater, AesEntryWriter& sink) : z_(deflater.stream()), sink_(sink) {}

  // Takes all of `data`; compressed output leaves whenever the scratch buffer is full.
  IoResult<size_t> write(ConstBytes data) override;
  IoResult<void> flush() override { return sink_.flush(); }
  // Ends the stream and writes out what zlib still held.
  IoResult<void> finish();

 private:
  IoResult<void> run(int mode);

  z_stream& z_;
  AesEntryWriter& sink_;
  size_t filled_ = 0;  // compressed bytes waiting in the sink's scratch buffer
};

}  // namespace kzq
