#include <limits>
#include <optional>
#include <vector>

#include "kzq/staging.hpp"
#include "kzq/zip_extract.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

struct PlanItem {
  fs::path relative;
  bool is_dir = false;
  std::optional<FileTime> modified;
};

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

ArchiveResult<uint64_t> extract_file(ZipArchive& archive, uint64_t index, const PlanItem& item, EntryTree& tree,
                                     ConstBytes passphrase, Control& control, AesKeyLookup* keys) {
  KZQ_TRY_ASSIGN(platform::File file, tree.create_new_file(item.relative));
  auto written = extract_entry(archive, index, file, passphrase, control, keys);
  if (!written) return std::move(written).error();  // the file is closed as it goes
  // The last-write time only; a file system that cannot keep it still has the right contents.
  if (item.modified) (void)file.set_mtime(item.modified->sec, item.modified->nsec);
  if (auto closed = file.close(); !closed) return error_from_io(std::move(closed).error());
  return written;
}

// The salts of the small AES entries, in extraction order. One that cannot be read is left out: its
// extraction reports why.
std::vector<AesKeyLookup::Planned> planned_salts(ZipArchive& archive) {
  std::vector<AesKeyLookup::Planned> planned;
  for (uint64_t i = 0; i < archive.entries.size(); ++i) {
    const ZipEntry& e = archive.entries[i];
    const auto* aes = e.encryption.aes();
    if (e.is_dir || aes == nullptr || e.compressed_size >= kAesPlanLimit) continue;
    auto salt = read_aes_salt(archive, i);
    if (salt) planned.push_back({i, aes->strength, *salt});
  }
  return planned;
}

// `make_staging` is called once every entry has been checked.
template <class MakeStaging>
ArchiveResult<uint64_t> extract_zip_with(std::unique_ptr<SeekableReader> reader, const MakeStaging& make_staging,
                                         ConstBytes passphrase, Control& control, AesKeyLookup* keys) {
  KZQ_TRY(control.check_cancel());
  KZQ_TRY_ASSIGN(ZipArchive archive, open_zip(std::move(reader)));

  // Every entry is checked before anything is written, so an archive refused for one bad entry leaves
  // no trace at all.
  std::vector<PlanItem> plan;
  plan.reserve(archive.entries.size());
  uint64_t plan_bytes = 0;
  for (const ZipEntry& e : archive.entries) {
    KZQ_TRY(check_openable(archive, e));
    KZQ_TRY_ASSIGN(fs::path relative, safe_entry_path(e.name));
    plan.push_back(PlanItem{std::move(relative), e.is_dir, e.modified});
    plan_bytes = saturating_add(plan_bytes, e.size);
  }
  control.report_plan(PlanEvent{archive.entries.size(), plan_bytes});
  if (keys != nullptr) keys->plan(planned_salts(archive));

  KZQ_TRY_ASSIGN(StagingDir staging, make_staging());
  // From here on every return before the commit drops the staging folder with all it holds.
  KZQ_TRY_ASSIGN(EntryTree tree, EntryTree::open(staging.folder()));
  uint64_t total = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const ZipEntry& e = archive.entries[i];
    control.report_entry(i, e.name, e.size, e.is_dir);
    if (plan[i].is_dir) {
      // Its local header holds its name too, and must hold this one.
      KZQ_TRY(check_entry_local_header(archive, e, 0));
      KZQ_TRY(tree.create_dir(plan[i].relative));
      continue;
    }
    KZQ_TRY_ASSIGN(const uint64_t written, extract_file(archive, i, plan[i], tree, passphrase, control, keys));
    total += written;
  }
  KZQ_TRY(std::move(staging).commit());
  return total;
}

}  // namespace

ArchiveResult<uint64_t> extract_zip(std::unique_ptr<SeekableReader> reader, const fs::path& destination,
                                    ConstBytes passphrase, Control& control, AesKeyLookup* keys) {
  return extract_zip_with(
      std::move(reader), [&] { return StagingDir::create(destination); }, passphrase, control, keys);
}

ArchiveResult<uint64_t> extract_zip_in(std::unique_ptr<SeekableReader> reader, const platform::File& parent,
                                       const fs::path& name, const fs::path& destination, ConstBytes passphrase,
                                       Control& control, AesKeyLookup* keys) {
  return extract_zip_with(
      std::move(reader), [&] { return StagingDir::create_in(parent, name, destination); }, passphrase, control, keys);
}

}  // namespace kzq
