#include <zlib.h>

#include "kzq/zip_extract.hpp"
#include "zip/extract/inflate_reader.hpp"

namespace kzq {

IoResult<size_t> EntryWriter::write(ConstBytes data) {
  if (data.size() > limit_ - written_) {
    return into_io_error(ArchiveError::damaged("an entry is larger than its directory states"));
  }
  KZQ_TRY(inner_->write_all(data));
  crc_ = static_cast<uint32_t>(crc32_z(crc_, data.data(), data.size()));
  written_ += data.size();
  return data.size();
}

IoResult<void> EntryWriter::flush() { return inner_->flush(); }

ArchiveResult<EntryCopy> copy_entry_data(Reader& source, uint16_t method, uint64_t size, Writer& writer,
                                         Control& control) {
  EntryWriter out(writer, size);
  // Every failure comes back as what it is where it arose: the decoder reports the archive's damage
  // itself, so a failing output (even one of kind "invalid input") is never taken for corrupt data.
  ArchiveResult<uint64_t> copied = uint64_t{0};
  if (method == 8) {
    InflateReader decoder(source);
    if (auto started = decoder.init(); !started) return error_from_io(std::move(started).error());
    copied = copy_with_control(decoder, out, control);
  } else {
    copied = copy_with_control(source, out, control);
  }
  if (!copied) return std::move(copied).error();
  if (*copied != size) return ArchiveError::damaged("an entry is not the size its directory states");
  return EntryCopy{*copied, out.crc32()};
}

}  // namespace kzq
