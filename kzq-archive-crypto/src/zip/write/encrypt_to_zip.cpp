#include "kzq/platform.hpp"
#include "kzq/zip_writer.hpp"
#include "zip/write/archive_writer.hpp"

namespace kzq {

ArchiveResult<void> ZipEntrySink::operator()(const InputEntry& entry) {
  if (ahead_ == nullptr) return add(entry, std::nullopt);
  if (failed_) return ArchiveError::invalid_input("the zip archive could not be written");
  const uint64_t index = walked_++;
  const bool taken = !entry.is_dir && ahead_->upcoming(index, entry, zip_.deflates());
  waiting_.push_back({index, entry, taken});
  if (taken) waiting_bytes_ += entry.size;
  while (!waiting_.empty() && (waiting_.size() > ahead_->entries_ahead() || waiting_bytes_ > ahead_->bytes_ahead())) {
    KZQ_TRY(add_first_waiting());
  }
  return {};
}

ArchiveResult<void> ZipEntrySink::drain() {
  while (!failed_ && !waiting_.empty()) KZQ_TRY(add_first_waiting());
  return {};
}

ArchiveResult<void> ZipEntrySink::add_first_waiting() {
  Waiting first = std::move(waiting_.front());
  waiting_.pop_front();
  if (first.ahead) waiting_bytes_ -= first.entry.size;
  auto added = add(first.entry, first.ahead ? std::optional<uint64_t>(first.index) : std::nullopt);
  if (!added) failed_ = true;
  return added;
}

ArchiveResult<void> ZipEntrySink::add(const InputEntry& entry, std::optional<uint64_t> ahead) {
  control_.report_entry(index_, entry.name, entry.is_dir ? 0 : entry.size, entry.is_dir);
  ++index_;
  if (entry.is_dir) return zip_.add_folder(entry.name, entry.modified);
  if (ahead) {
    if (std::optional<PreparedFileData> made = ahead_->take(*ahead)) {
      if (!made->opened) return std::move(made->opened).error();
      KZQ_TRY(zip_.add_prepared_file(entry.name, entry.modified, std::move(*made), control_));
      return {};
    }
  }
  // In the folder the walk listed, never through a symbolic link; a FIFO swapped in after the walk
  // is refused without blocking.
  // The file is read unbuffered: no library buffer keeps a copy of its plaintext.
  auto file = open_input_file(entry);
  if (!file) return error_from_io(std::move(file).error());
  SizeCheckedReader data(*file, entry.size, entry.name);
  KZQ_TRY(zip_.add_file(entry.name, entry.modified, data, control_));
  return {};
}

ArchiveResult<void> encrypt_to_zip(std::span<const std::filesystem::path> inputs, Writer& output, ConstBytes passphrase,
                                   const ZipOptions& options, Control& control) {
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(ZipWriter zip, ZipWriter::create(output, passphrase, options));
  KZQ_TRY_ASSIGN(PlanEvent plan, plan_inputs(inputs, control));
  control.report_plan(plan);
  ZipEntrySink sink(zip, control, options.ahead);
  auto walked = walk_inputs(
      inputs, [&sink](const InputEntry& entry) { return sink(entry); }, control);
  // The entries the walk reached before it ended come first, failed or not, as when each was added in
  // its turn.
  KZQ_TRY(sink.drain());
  KZQ_TRY(walked);
  return std::move(zip).finish();
}

}  // namespace kzq
