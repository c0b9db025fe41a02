/*
 * Writes a whole KZQ1 container: the header, the inputs' tar stream as sealed chunks, the final
 * chunk, then a flush.
 */
#include "kzq/kzq1.hpp"
#include "walk/tar.hpp"

namespace kzq {

ArchiveResult<void> write_kzq1(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                               const Kzq1Params& params, Control& control) {
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(Kzq1Writer writer, start_kzq1(output, passphrase, params));
  KZQ_TRY(write_tar_payload(inputs, writer, control));
  // Seals whatever remains buffered as the last chunk, even when it is empty, which marks where
  // the payload ends.
  KZQ_TRY(seal_chunk(writer, true));
  auto flushed = output.flush();
  if (!flushed) return error_from_io(std::move(flushed).error());
  return {};
}

}  // namespace kzq
