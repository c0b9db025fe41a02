#include "kzq/platform.hpp"
#include "walk/tar.hpp"

namespace kzq {

ArchiveResult<void> TarEntrySink::operator()(const InputEntry& entry) {
  control_.report_entry(index_, entry.name, entry.is_dir ? 0 : entry.size, entry.is_dir);
  ++index_;
  const uint64_t mtime = tar_mtime(entry.modified);
  if (entry.is_dir) {
    if (auto r = tar_.append_folder(entry.name, mtime); !r) return error_from_io(std::move(r).error());
    return {};
  }
  // In the folder the walk listed, never through a symbolic link; a FIFO swapped in after the walk
  // is refused without blocking.
  auto file = open_input_file(entry);
  if (!file) return error_from_io(std::move(file).error());
  SizeCheckedReader data(*file, entry.size, control_, entry.name);
  if (auto r = tar_.append_file(entry.name, entry.size, mtime, data); !r) return error_from_io(std::move(r).error());
  return {};
}

ArchiveResult<void> write_tar_payload(std::span<const std::filesystem::path> inputs, Writer& out, Control& control) {
  TarWriter tar(out);
  KZQ_TRY_ASSIGN(PlanEvent plan, plan_inputs(inputs, control));
  control.report_plan(plan);
  TarEntrySink sink(tar, control);
  KZQ_TRY(walk_inputs(
      inputs, [&sink](const InputEntry& entry) { return sink(entry); }, control));
  if (auto r = tar.finish(); !r) return error_from_io(std::move(r).error());
  return {};
}

}  // namespace kzq
