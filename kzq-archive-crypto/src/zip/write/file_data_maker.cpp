#include <algorithm>
#include <cstring>
#include <optional>

#include "kzq/zip_writer.hpp"
#include "zip/write/archive_writer.hpp"
#include "zip/write/deflater.hpp"

namespace kzq {

namespace {

// Keeps a deflate stream's bytes: zlib fills the maker's scratch buffer, which is then appended.
class KeptOutput final : public CompressedOutput {
 public:
  KeptOutput(SecureBuffer& scratch, SecureBuffer& kept) : scratch_(scratch), kept_(kept) {}
  Bytes scratch() override { return Bytes(scratch_); }
  IoResult<void> emit(size_t n) override {
    kept_.insert(kept_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
    return {};
  }
  IoResult<void> flush() override { return {}; }

 private:
  SecureBuffer& scratch_;
  SecureBuffer& kept_;
};

}  // namespace

ZipFileDataMaker::ZipFileDataMaker() = default;
ZipFileDataMaker::~ZipFileDataMaker() = default;

PreparedFileData ZipFileDataMaker::make(const InputEntry& entry, bool deflate) {
  PreparedFileData out;
  out.deflated = deflate;
  // Opened and held to its size as ZipEntrySink does.
  auto file = open_input_file(entry);
  if (!file) {
    out.opened = error_from_io(std::move(file).error());
    return out;
  }
  SizeCheckedReader reader(*file, entry.size, entry.name);
  out.read = fill(out, reader, entry.size, deflate);
  if (!out.read) out.data = SecureBuffer();
  return out;
}

// The steps of ZipWriter::write_entry_data and copy_with_control, in their order, with the same blocks
// given to the compressor: the same bytes and the same failures.
ArchiveResult<void> ZipFileDataMaker::fill(PreparedFileData& out, Reader& reader, uint64_t expected, bool deflate) {
  if (block_.empty()) block_ = block_buffer();
  std::optional<KeptOutput> kept;
  std::optional<DeflateWriter> compressor;
  // Room for what is expected (deflate adds a few bytes to data it cannot shrink), never more than a
  // block's worth before the data is there.
  out.data.reserve(static_cast<size_t>(std::min<uint64_t>(expected + expected / 1024 + 64, 16 * kBlockSize)));
  if (deflate) {
    KZQ_TRY(io_result(Deflater::ready(deflater_)));
    if (scratch_.empty()) scratch_ = SecureBuffer(AesEntryWriter::kScratchSize, 0);
    kept.emplace(scratch_, out.data);
    compressor.emplace(*deflater_, *kept);
  }
  for (;;) {
    auto n = reader.read(Bytes(block_));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return error_from_io(std::move(n).error());
    }
    if (*n == 0) break;
    const ConstBytes piece(block_.data(), *n);
    if (compressor) {
      auto w = compressor->write_all(piece);
      if (!w) return error_from_io(std::move(w).error());
    } else {
      out.data.insert(out.data.end(), piece.begin(), piece.end());
    }
    out.size += *n;
  }
  if (compressor) KZQ_TRY(io_result(compressor->finish()));
  return {};
}

}  // namespace kzq
