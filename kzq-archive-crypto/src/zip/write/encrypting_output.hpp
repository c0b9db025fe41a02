#pragma once
// The deflate stream's way into an entry's encryption: the compressor fills the encrypting writer's own
// scratch buffer, which is then encrypted in place and written out.
#include "zip/write/archive_writer.hpp"
#include "zip/write/deflater.hpp"

namespace kzq {

// An entry's encrypting writer as such an output.
class EncryptingOutput final : public CompressedOutput {
 public:
  explicit EncryptingOutput(AesEntryWriter& sink) : sink_(sink) {}
  Bytes scratch() override { return sink_.scratch(); }
  IoResult<void> emit(size_t n) override { return sink_.write_scratch(n); }
  IoResult<void> flush() override { return sink_.flush(); }

 private:
  AesEntryWriter& sink_;
};

}  // namespace kzq
