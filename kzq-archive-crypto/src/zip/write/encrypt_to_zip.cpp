#include "kzq/platform.hpp"
#include "kzq/zip_writer.hpp"

namespace kzq {

ArchiveResult<void> ZipEntrySink::operator()(const InputEntry& entry) {
  control_.report_entry(index_, entry.name, entry.is_dir ? 0 : entry.size, entry.is_dir);
  ++index_;
  if (entry.is_dir) return zip_.add_folder(entry.name, entry.modified);
  // In the folder the walk listed, never through a symbolic link; a FIFO swapped in after the walk
  // is refused without blocking.
  // The file is read unbuffered: no library buffer keeps a copy of its plaintext.
  auto file = open_input_file(entry);
  if (!file) return error_from_io(std::move(file).error());
  SizeCheckedReader data(*file, entry.size);
  KZQ_TRY(zip_.add_file(entry.name, entry.modified, data, control_));
  return {};
}

ArchiveResult<void> encrypt_to_zip(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                                   const ZipOptions& options, Control& control) {
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(ZipWriter zip, ZipWriter::create(output, passphrase, options));
  KZQ_TRY_ASSIGN(PlanEvent plan, plan_inputs(inputs, control));
  control.report_plan(plan);
  ZipEntrySink sink(zip, control);
  KZQ_TRY(walk_inputs(
      inputs, [&sink](const InputEntry& entry) { return sink(entry); }, control));
  return std::move(zip).finish();
}

}  // namespace kzq
