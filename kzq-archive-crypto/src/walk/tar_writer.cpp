#include <cstring>

#include "walk/tar.hpp"
#include "kzq/utf8.hpp"
#include "walk/tar_header.hpp"

namespace kzq {

using tar_detail::kBlock;
using tar_detail::kNameField;

namespace {

const uint8_t kZeros[kBlock] = {};

IoResult<void> pad_to_block(Writer& out, uint64_t length) {
  size_t rest = static_cast<size_t>(length % kBlock);
  if (rest == 0) return {};
  return out.write_all(ConstBytes(kZeros, kBlock - rest));
}

}  // namespace

TarWriter::TarWriter(Writer& out) : out_(out), buffer_(block_buffer()) {}

TarWriter::~TarWriter() {
  if (!finished_) (void)finish();
}

IoResult<void> TarWriter::write_header(std::string_view name, char type, uint32_t mode, uint64_t size, uint64_t mtime) {
  if (finished_) return IoError::fixed(IoKind::Other, "the tar stream has already ended");
  if (name.size() > kNameField) {
    // GNU long name: an 'L' entry whose data is the whole name and a NUL; the real header keeps as
    // much of the name as fits without splitting a character.
    auto link = tar_detail::gnu_header("././@LongLink", 'L', 0644, name.size() + 1, 0);
    KZQ_TRY(out_.write_all(link));
    KZQ_TRY(out_.write_all(ConstBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size())));
    KZQ_TRY(out_.write_all(ConstBytes(kZeros, 1)));
    KZQ_TRY(pad_to_block(out_, name.size() + 1));
    name = name.substr(0, utf8_prefix_length(name, kNameField));
  }
  return out_.write_all(tar_detail::gnu_header(name, type, mode, size, mtime));
}

IoResult<void> TarWriter::append_folder(std::string_view name, uint64_t mtime) {
  return write_header(name, '5', 0755, 0, mtime);
}

IoResult<void> TarWriter::append_file(std::string_view name, uint64_t size, uint64_t mtime, Reader& data) {
  KZQ_TRY(write_header(name, '0', 0644, size, mtime));
  uint64_t copied = 0;
  for (;;) {
    auto n = data.read(Bytes(buffer_));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return std::move(n).error();
    }
    if (*n == 0) break;
    // The header is out already; data past its size would shift every later entry.
    if (*n > size - copied) return IoError::fixed(IoKind::InvalidData, "more data than the tar header's size");
    KZQ_TRY(out_.write_all(ConstBytes(buffer_.data(), *n)));
    copied += *n;
  }
  if (copied != size) return IoError::fixed(IoKind::UnexpectedEof, "less data than the tar header's size");
  return pad_to_block(out_, size);
}

IoResult<void> TarWriter::finish() {
  if (finished_) return {};
  finished_ = true;
  KZQ_TRY(out_.write_all(ConstBytes(kZeros, kBlock)));
  return out_.write_all(ConstBytes(kZeros, kBlock));
}

}  // namespace kzq
