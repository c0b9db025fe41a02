/*
 * Implements the counting output and the encrypting entry writer. Data is copied into the scratch
 * buffer, encrypted there, and written in full through ZipOutput, whose offset counts every byte
 * accepted.
 */
#include <algorithm>
#include <cstring>

#include "zip/write/archive_writer.hpp"

namespace kzq {

IoResult<void> ZipOutput::write_all(ConstBytes data) {
  while (!data.empty()) {
    auto n = out_->write(data);
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return std::move(n).error();
    }
    if (*n == 0) return IoError::fixed(IoKind::WriteZero, "failed to write whole buffer");
    offset_ += *n;
    data = data.subspan(*n);
  }
  return {};
}

AesEntryWriter::AesEntryWriter(ZipOutput& output, AesEntryCipher cipher)
    : output_(output), cipher_(std::move(cipher)), scratch_(kScratchSize, 0) {}

IoResult<size_t> AesEntryWriter::write(ConstBytes data) {
  // A call takes at most one scratch buffer; for example, a 100,000-byte write returns 65,536, and
  // the caller repeats with the rest.
  const size_t n = std::min(data.size(), scratch_.size());
  if (n == 0) return size_t{0};
  std::memcpy(scratch_.data(), data.data(), n);
  KZQ_TRY(write_scratch(n));
  return n;
}

IoResult<void> AesEntryWriter::write_scratch(size_t n) {
  const Bytes chunk = Bytes(scratch_).first(n);
  KZQ_TRY(aes_entry_encrypt(cipher_, chunk));
  KZQ_TRY(output_.write_all(chunk));
  written_ += n;
  return {};
}

}  // namespace kzq
