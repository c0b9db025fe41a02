/*
 * Turns a Reader of raw deflate data into a Reader of the inflated bytes, using zlib with a wiping
 * allocator. init must succeed before any read. Each read keeps feeding zlib from the source until
 * it produces output, reaches the stream's end or runs out of input. The source is read in 32 KiB
 * chunks.
 */
#include "zip/extract/inflate_reader.hpp"

#include <algorithm>
#include <climits>

#include "kzq/archive_error.hpp"
#include "zip/zlib_alloc.hpp"

namespace kzq {

namespace {

constexpr size_t kInputBufferSize = 32768;

IoError corrupt() { return into_io_error(ArchiveError::damaged("an entry's compressed data is corrupt")); }

}  // namespace

InflateReader::InflateReader(Reader& source) : source_(&source), in_(kInputBufferSize, 0) {}

InflateReader::~InflateReader() {
  // zlib's state exists only after a successful init.
  if (initialised_) inflateEnd(&z_);
}

IoResult<void> InflateReader::init() {
  if (initialised_) return {};
  use_wiping_zlib_allocator(z_);
  z_.next_in = Z_NULL;
  z_.avail_in = 0;
  // Negative window bits select bare deflate with no zlib header or checksum, which is how zip
  // entries store it.
  const int rc = inflateInit2(&z_, -MAX_WBITS);
  if (rc == Z_MEM_ERROR) return IoError::from_kind(IoKind::OutOfMemory);
  if (rc != Z_OK) return IoError::fixed(IoKind::Other, "the deflate decoder could not start");
  initialised_ = true;
  return {};
}

IoResult<size_t> InflateReader::read(Bytes buf) {
  if (!initialised_) return IoError::fixed(IoKind::Other, "the deflate decoder was not started");
  if (buf.empty() || stream_ended_) return size_t{0};
  z_.next_out = buf.data();
  // avail_out is a uInt, so one read returns at most UINT_MAX bytes.
  z_.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), UINT_MAX));
  for (;;) {
    // An empty source read only marks the end. inflate is still called so it can flush buffered
    // output.
    if (z_.avail_in == 0 && !source_ended_) {
      auto n = source_->read(Bytes(in_));
      if (!n) {
        if (n.error().kind() == IoKind::Interrupted) continue;
        return std::move(n).error();
      }
      if (*n == 0) {
        source_ended_ = true;
      } else {
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(*n);
      }
    }
    const uInt room = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const size_t produced = room - z_.avail_out;
    switch (rc) {
      case Z_STREAM_END: stream_ended_ = true; return produced;
      case Z_OK:
        // Z_OK without output means the input was used up. Returning 0 here would look like the
        // end of data, so the loop fetches more.
        if (produced > 0) return produced;
        break;
      case Z_BUF_ERROR:
        // No progress was possible: more input is needed, and the entry's data has none left.
        if (source_ended_ && z_.avail_in == 0) return corrupt();
        break;
      case Z_MEM_ERROR: return IoError::from_kind(IoKind::OutOfMemory);
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return corrupt();
    }
  }
}

}  // namespace kzq
