#include <cerrno>

#include "kzq/staging.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTwice = "the archive names the same file twice";

// Everything below the root was made by the same extraction, so something other than a folder where a
// folder must go is an earlier entry of the same name: the same clash as a file over a folder, and
// reported as such rather than as a bare I/O error.
bool is_clash(const IoError& error) {
  const IoKind kind = error.kind();
  return kind == IoKind::AlreadyExists || kind == IoKind::NotADirectory || error.os_code() == ELOOP;
}

// `inner` as a path below `outer` (both relative), or nothing when it is not below or the same.
std::optional<fs::path> below(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return std::nullopt;
  }
  fs::path rest;
  for (; i != inner.end(); ++i) rest /= *i;
  return rest;
}

}  // namespace

ArchiveResult<EntryTree> EntryTree::open(const fs::path& root) {
  auto opened = platform::File::open_dir_at(nullptr, root);
  if (!opened) return error_from_io(std::move(opened).error());
  return EntryTree(std::move(opened).value());
}

ArchiveResult<EntryTree> EntryTree::open(const platform::File& root) {
  auto opened = root.duplicate();
  if (!opened) return error_from_io(std::move(opened).error());
  return EntryTree(std::move(opened).value());
}

ArchiveResult<const platform::File*> EntryTree::folder(const fs::path& relative) {
  if (relative.empty()) return &root_;
  fs::path rest = relative;
  const platform::File* from = &root_;
  if (last_.is_open()) {
    if (auto inside = below(relative, last_path_)) {
      if (inside->empty()) return &last_;
      rest = std::move(*inside);
      from = &last_;
    }
  }
  platform::File current;
  for (const fs::path& part : rest) {
    const platform::File& parent = current.is_open() ? current : *from;
    if (auto made = platform::make_dir_at(parent, part); !made && made.error().kind() != IoKind::AlreadyExists) {
      if (is_clash(made.error())) return ArchiveError::damaged(kTwice);
      return error_from_io(std::move(made).error());
    }
    auto next = platform::File::open_dir_at(&parent, part);
    if (!next) {
      if (is_clash(next.error())) return ArchiveError::damaged(kTwice);
      return error_from_io(std::move(next).error());
    }
    current = std::move(next).value();
  }
  last_ = std::move(current);
  last_path_ = relative;
  return &last_;
}

ArchiveResult<platform::File> EntryTree::create_new_file(const fs::path& relative) {
  KZQ_TRY_ASSIGN(const platform::File* parent, folder(relative.parent_path()));
  auto file = platform::File::create_new_at(*parent, relative.filename());
  if (!file) {
    if (is_clash(file.error())) return ArchiveError::damaged(kTwice);
    return error_from_io(std::move(file).error());
  }
  return std::move(file).value();
}

ArchiveResult<void> EntryTree::create_dir(const fs::path& relative) {
  KZQ_TRY(folder(relative));
  return {};
}

ArchiveResult<void> create_entry_dir(const fs::path& root, const fs::path& relative) {
  KZQ_TRY_ASSIGN(EntryTree tree, EntryTree::open(root));
  return tree.create_dir(relative);
}

ArchiveResult<platform::File> create_new_file(const fs::path& root, const fs::path& relative) {
  KZQ_TRY_ASSIGN(EntryTree tree, EntryTree::open(root));
  return tree.create_new_file(relative);
}

}  // namespace kzq
