#include "zip/write/deflater.hpp"

#include <algorithm>

#include "zip/zlib_alloc.hpp"

namespace kzq {

namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemLevel = 8;

IoError compressor_failure(int code) {
  if (code == Z_MEM_ERROR) return IoError::from_kind(IoKind::OutOfMemory);
  return IoError::fixed(IoKind::Other, "the compressor failed");
}

}  // namespace

IoResult<std::unique_ptr<Deflater>> Deflater::create() {
  std::unique_ptr<Deflater> d(new Deflater());
  use_wiping_zlib_allocator(d->z_);
  const int rc = deflateInit2(&d->z_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return compressor_failure(rc);
  d->open_ = true;
  return d;
}

IoResult<void> Deflater::ready(std::unique_ptr<Deflater>& slot) {
  if (slot) return slot->reset();
  auto made = create();
  if (!made) return std::move(made).error();
  slot = std::move(made).value();
  return {};
}

Deflater::~Deflater() {
  if (open_) deflateEnd(&z_);
}

IoResult<void> Deflater::reset() {
  const int rc = deflateReset(&z_);
  if (rc != Z_OK) return compressor_failure(rc);
  return {};
}

IoResult<void> DeflateWriter::run(int mode) {
  Bytes scratch = sink_.scratch();
  for (;;) {
    z_.next_out = scratch.data() + filled_;
    z_.avail_out = static_cast<uInt>(scratch.size() - filled_);
    const int rc = deflate(&z_, mode);
    filled_ = scratch.size() - z_.avail_out;
    if (rc == Z_STREAM_ERROR) return compressor_failure(rc);
    const bool full = z_.avail_out == 0;
    if (full) {
      KZQ_TRY(sink_.emit(filled_));
      filled_ = 0;
    }
    if (mode == Z_FINISH && rc == Z_STREAM_END) break;
    if (full) continue;
    // Room was left, so zlib has taken all the input it can use and given all the output it had.
    if (mode == Z_FINISH || z_.avail_in > 0) return compressor_failure(rc);
    break;
  }
  if (mode == Z_FINISH && filled_ > 0) {
    KZQ_TRY(sink_.emit(filled_));
    filled_ = 0;
  }
  return {};
}

IoResult<size_t> DeflateWriter::write(ConstBytes data) {
  // zlib counts input in uInt; a 64 KiB block never comes near that, but a caller might.
  const size_t n = std::min<size_t>(data.size(), 1u << 30);
  z_.next_in = const_cast<Bytef*>(data.data());
  z_.avail_in = static_cast<uInt>(n);
  KZQ_TRY(run(Z_NO_FLUSH));
  z_.next_in = Z_NULL;
  return n;
}

IoResult<void> DeflateWriter::finish() {
  z_.next_in = Z_NULL;
  z_.avail_in = 0;
  return run(Z_FINISH);
}

}  // namespace kzq
