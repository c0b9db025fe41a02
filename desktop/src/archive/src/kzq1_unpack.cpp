#include "kzq1_unpack.hpp"

#include <limits>
#include <memory>
#include <optional>

#include "kzq/kzq1.hpp"
#include "kzq/staging.hpp"
#include "kzq/utf8.hpp"
#include "ops/open.hpp"
#include "ahead/read_ahead.hpp"
#include "tar_reader.hpp"

namespace ops::detail {

using kzq::ArchiveError;
namespace platform = kzq::platform;

namespace {

kzq::ArchiveResult<uint64_t> unpack_file(TarReader& tar, const TarEntry& entry, kzq::EntryTree& tree,
                                         const std::filesystem::path& relative, kzq::Control& control) {
  // New files only, with the default permissions: the stored mode is never applied.
  KZQ_TRY_ASSIGN(platform::File file, tree.create_new_file(relative));
  KZQ_TRY_ASSIGN(uint64_t copied, kzq::copy_with_control(tar.data(), file, control));
  if (entry.mtime && *entry.mtime <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    (void)file.set_mtime(static_cast<int64_t>(*entry.mtime), 0);  // a time the system refuses is no failure
  }
  if (auto closed = file.close(); !closed) return kzq::error_from_io(std::move(closed).error());
  return copied;
}

}  // namespace

kzq::ArchiveResult<std::unique_ptr<OpenedKzq1>> open_kzq1(platform::File& archive, kzq::ConstBytes passphrase,
                                                          kzq::Control& control, const SharedCounter& counter) {
  KZQ_TRY(control.check_cancel());
  auto opened = std::make_unique<OpenedKzq1>(archive, counter);
  // Read ahead by a thread of this operation, joined when the chunk reader that owns it goes.
  auto buffered = std::make_unique<ReadAhead>(opened->counting, kRotationBufferSize);
  // The header and the passphrase are checked here, before anything is written. A header may ask for
  // minutes of key derivation; a stop meanwhile ends it at once.
  KZQ_TRY_ASSIGN(kzq::Kzq1Reader reader, kzq::Kzq1Reader::open(std::move(buffered), passphrase, &control));
  opened->reader.emplace(std::move(reader));
  return opened;
}

kzq::ArchiveResult<uint64_t> unpack_kzq1(std::unique_ptr<OpenedKzq1> opened, const platform::File& parent,
                                         const std::filesystem::path& name, const std::filesystem::path& folder,
                                         kzq::Control& control) {
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(kzq::StagingDir staging, kzq::StagingDir::create_in(parent, name, folder));
  KZQ_TRY_ASSIGN(kzq::EntryTree tree, kzq::EntryTree::open(staging.folder()));
  kzq::Kzq1Reader& reader = *opened->reader;
  control.report_plan(kzq::PlanEvent{});

  TarReader tar(reader);
  uint64_t bytes = 0;
  for (uint64_t index = 0;; ++index) {
    KZQ_TRY_ASSIGN(std::optional<TarEntry> entry, tar.next());
    if (!entry) break;
    if (!kzq::is_utf8(entry->name)) return ArchiveError::damaged("an entry name is not UTF-8");
    KZQ_TRY_ASSIGN(std::filesystem::path relative, kzq::safe_entry_path(entry->name));
    control.report_entry(index, entry->name, entry->is_dir() ? 0 : entry->size, entry->is_dir());
    if (entry->is_file()) {
      KZQ_TRY_ASSIGN(uint64_t copied, unpack_file(tar, *entry, tree, relative, control));
      bytes += copied;
    } else if (entry->is_dir()) {
      KZQ_TRY(tree.create_dir(relative));
    } else {
      // Links, devices and pipes could point outside the destination or block whoever opens them.
      return ArchiveError::unsupported("a tar entry of type " + tar_type_name(entry->type) + " is not unpacked");
    }
  }
  // Everything up to the final chunk is authenticated before the staged files count as extracted.
  KZQ_TRY(kzq::finish_kzq1_reader(std::move(reader)));
  opened.reset();
  KZQ_TRY(std::move(staging).commit());
  return bytes;
}

}  // namespace ops::detail
