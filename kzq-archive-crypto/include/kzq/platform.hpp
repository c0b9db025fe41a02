#pragma once
// The operating-system layer: files, metadata, renames, free space and the random source.
// Everything else in the library and the operations reaches the system through here.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kzq/io.hpp"
#include "kzq/io_error.hpp"

namespace kzq::platform {

namespace fs = std::filesystem;

enum class FileType { Regular, Directory, Symlink, Other };

struct Metadata {
  FileType type = FileType::Other;
  uint64_t size = 0;
  int64_t mtime_sec = 0;  // seconds since the Unix epoch
  uint32_t mtime_nsec = 0;
  mode_t mode = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool is_dir() const { return type == FileType::Directory; }
  bool is_file() const { return type == FileType::Regular; }
  bool is_symlink() const { return type == FileType::Symlink; }
};

// Metadata without following a final symbolic link ("exists" means this succeeds).
IoResult<Metadata> symlink_metadata(const fs::path& path);
// Metadata following links.
IoResult<Metadata> metadata(const fs::path& path);
bool exists(const fs::path& path);

// Fills the buffer from getrandom(2), looping until full and retrying interruptions.
IoResult<void> fill_random(Bytes buffer);

// An open file descriptor, closed when dropped.
class File final : public Reader, public Writer {
 public:
  // A regular file to read, never through a symbolic link; FIFOs and devices are refused
  // (kind InvalidInput) without blocking.
  static IoResult<File> open_regular(const fs::path& path);
  // An existing file to read, following links (an archive the user named).
  static IoResult<File> open_read(const fs::path& path);
  // A new file for writing; fails with AlreadyExists when anything is at the path, links included.
  static IoResult<File> create_new(const fs::path& path, mode_t mode = 0666);
  // A new file for writing inside an open folder, as create_new does it.
  static IoResult<File> create_new_at(const File& folder, const fs::path& name, mode_t mode = 0666);
  // A folder, for fsync of its entries.
  static IoResult<File> open_dir(const fs::path& path);
  // Relative to an open folder (`folder` null: the working folder, `name` may then be any path):
  // a folder to list, and a regular file to read, neither through a final symbolic link. The file is
  // refused like open_regular refuses one.
  static IoResult<File> open_dir_at(const File* folder, const fs::path& name);
  static IoResult<File> open_regular_at(const File* folder, const fs::path& name);
  // A folder to work in by names relative to it (openat, mkdirat, renameat), never through a final
  // symbolic link; it need not be readable, only searchable.
  static IoResult<File> open_dir_path_at(const File* folder, const fs::path& name);

  // Another descriptor of the same open file or folder.
  IoResult<File> duplicate() const;

  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  IoResult<void> close();

  IoResult<size_t> read(Bytes buf) override;
  IoResult<size_t> write(ConstBytes data) override;
  // Reads at an offset without moving the file position.
  IoResult<size_t> read_at(uint64_t offset, Bytes buf);
  IoResult<Metadata> stat() const;
  IoResult<void> sync();
  IoResult<void> set_mtime(int64_t sec, uint32_t nsec);
  IoResult<void> truncate(uint64_t size);
  // Moves the file position to an absolute offset.
  IoResult<void> seek(uint64_t offset);

 private:
  int fd_ = -1;
};

// symlink_metadata of `name` inside an open folder (null: the working folder).
IoResult<Metadata> symlink_metadata_at(const File* folder, const fs::path& name);

// Tests only: called with both paths right before every rename below (a name in an open folder as
// that folder's present path joined with the name), so that a test can make the target appear as
// another program could at that moment. Set it only while nothing else renames.
using RenameHook = std::function<void(const fs::path& from, const fs::path& to)>;
void set_rename_hook_for_tests(RenameHook hook);

// Tests only: makes the system's no-replace rename fail with EINVAL, as it does on file systems that
// lack it, so that the way around it is taken.
void set_noreplace_unsupported_for_tests(bool unsupported);

// Moves `from` to `to` only when nothing is at `to` (AlreadyExists otherwise). Where the file system
// has no no-replace rename, a file is linked under the new name and then unlinked under the old one,
// and a folder is moved by a plain rename once nothing was found at `to`.
IoResult<void> rename_noreplace(const fs::path& from, const fs::path& to);
// Moves `from` to `to`, replacing a file or empty folder there.
IoResult<void> rename_replace(const fs::path& from, const fs::path& to);
// The same with each name relative to an open folder (null: the working folder).
IoResult<void> rename_noreplace_at(const File* from_dir, const fs::path& from, const File* to_dir, const fs::path& to);
IoResult<void> rename_replace_at(const File* from_dir, const fs::path& from, const File* to_dir, const fs::path& to);
IoResult<void> remove_file(const fs::path& path);
IoResult<void> remove_dir(const fs::path& path);
IoResult<void> remove_file_at(const File& folder, const fs::path& name);
IoResult<void> remove_dir_at(const File& folder, const fs::path& name);
// Removes a file, link or folder tree; links are removed, never followed. A few descriptors are open
// at a time however deep the tree is, and paths of any length are reached. A file system mounted
// inside the tree (a bind mount too) is never entered: it stays, and so do the folders above it, and
// the error names where it is. Everything else that can go goes; the first failure is returned.
IoResult<void> remove_tree(const fs::path& path);
// The same for the entry `name` of an open folder; `shown` is its path in what the error says.
IoResult<void> remove_tree_at(const File& folder, const fs::path& name, const fs::path& shown);
// Removes everything inside the open folder, as remove_tree does below its top, and leaves the folder
// itself: whatever has taken the folder's name meanwhile is never reached. `shown` is its path in what
// the error says.
IoResult<void> empty_folder(const File& folder, const fs::path& shown);
// Removes the empty folder `name` of the open folder `parent` only while that name still leads to the
// folder with this device and inode: true when it went, false when the name leads elsewhere or nowhere.
IoResult<bool> remove_dir_at_if_same(const File& parent, const fs::path& name, dev_t dev, ino_t ino);
// Where an open file or folder is now, as the system keeps its path; nothing when it has been removed
// or the system cannot say.
std::optional<fs::path> present_path(const File& file);
IoResult<void> make_dir(const fs::path& path, mode_t mode = 0777);
// A new folder inside an open folder.
IoResult<void> make_dir_at(const File& folder, const fs::path& name, mode_t mode = 0777);
// The names in a folder, "." and ".." left out, in the order the file system gives them. A final
// symbolic link is not followed (it fails), so a folder swapped for a link is never listed.
IoResult<std::vector<std::string>> list_dir(const fs::path& path);
// The names in an open folder, as list_dir gives them; the folder's own descriptor is not moved.
IoResult<std::vector<std::string>> list_dir(const File& folder);
// Bytes available to an unprivileged user on the file system holding path.
IoResult<uint64_t> free_space(const fs::path& path);
// The longest name, in bytes, that the file system holding the folder takes for an entry in it; 255,
// the common limit, when it cannot be asked.
constexpr size_t kDefaultNameLimit = 255;
size_t name_limit(const fs::path& folder);
// Raises this process's soft limit on open descriptors to its hard limit, so that work that keeps a
// folder open per level of a deep tree is not cut short by the customary 1024; false when refused.
bool raise_open_file_limit();
// The absolute path with every symbolic link, "." and ".." resolved (realpath); the path must exist.
IoResult<fs::path> canonical(const fs::path& path);

}  // namespace kzq::platform
