#pragma once
// The one folder of saved mail attachments, the hold a job takes on it while it reads the archive
// saved there, and the clean-up of every such folder at exit and after a program that did not exit.
//
// A folder is named "parcelry-mail-{pid}-{start}-XXXXXX": the process that made it and that process's
// start time (clock ticks after boot, as /proc gives it), so that a later start can tell a folder left
// by a program that is gone from one of a window still open. A pid names no process of another pid
// namespace (a sandboxed launcher runs the program in one), so the folder also carries a lock (flock
// on a descriptor of the folder) held for as long as it lives: a program running anywhere holds it,
// and the lock goes with the program however it ends.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"

namespace email {

namespace fs = std::filesystem;

inline constexpr const char* kMailFolderPrefix = "parcelry-mail-";

namespace detail {
// Every folder a store made that is still on disk; shared with the folders themselves, which may
// outlive the store in a job's hands.
struct FolderRegistry {
  std::mutex lock;  // held while a folder or its file is made or deleted: never during a read or write
  std::set<fs::path> made;
  bool closed = false;  // the program is ending: nothing is made any more
};
}  // namespace detail

// A private folder, deleted with everything in it when the last holder drops it (or when the program
// ends, whoever holds it); a failure to delete is ignored. `lock` is the descriptor of the folder, that
// holds its lock (where the file system takes locks) until the folder is gone.
class TempFolder {
 public:
  TempFolder(fs::path path, std::shared_ptr<detail::FolderRegistry> registry, kzq::platform::File lock = {})
      : path_(std::move(path)), registry_(std::move(registry)), lock_(std::move(lock)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  // What the folder is (its device and inode), read through the descriptor held since it was made, so
  // no later name at its path is taken for it.
  kzq::IoResult<kzq::platform::Metadata> identity() const { return lock_.stat(); }

 private:
  fs::path path_;
  std::shared_ptr<detail::FolderRegistry> registry_;
  kzq::platform::File lock_;  // closed after the folder is deleted
};

class EmailStore {
 public:
  EmailStore() : registry_(std::make_shared<detail::FolderRegistry>()) {}

  // Makes a new private folder (0700) in `root`, named for this process, locks it and registers it at
  // once: from then on the program's end deletes it, whatever becomes of the call that made it.
  kzq::IoResult<std::shared_ptr<const TempFolder>> make_folder(const fs::path& root);
  // Creates `name` (0600, new) in a folder this store made; refused once the program is ending.
  kzq::IoResult<kzq::platform::File> create_file(const TempFolder& folder, const std::string& name);

  // Keeps the folder that holds `archive` on disk while the pin lives, even when the store lets go of
  // it meanwhile (a later read_emails or forget_emails); the last of the two deletes it. An empty pin
  // when `archive` is not in the held folder. A job that opens a saved attachment takes one before it
  // starts and drops it when it ends.
  using Pin = std::shared_ptr<const TempFolder>;
  Pin pin(const std::string& archive);

  // Stores `folder` in place of the one held, which is deleted unless a job still pins it.
  void replace(std::shared_ptr<const TempFolder> folder);
  // Takes the held folder out and deletes it (unless pinned); the store is empty after.
  void forget();
  // The program is ending: deletes every folder this store made, held, pinned or still being filled,
  // and makes none after.
  void close();
  // The held folder's path; empty when none (for tests and diagnostics).
  fs::path folder_path();
  // What the held folder is (device and inode, from its held descriptor); none when no folder is held.
  std::optional<kzq::platform::Metadata> folder_identity();

  // Serialises whole read_emails calls, so that two overlapping ones each finish before the next.
  std::mutex& calls() { return calls_; }

 private:
  // Held only while the folder is swapped or taken out (and deleted): never during file I/O.
  std::mutex lock_;
  std::shared_ptr<const TempFolder> folder_;
  std::shared_ptr<detail::FolderRegistry> registry_;
  std::mutex calls_;
};

// Takes the folder out of the store and deletes it; forget_emails calls it.
void forget_mail_files(EmailStore& store);
// Deletes every saved mail folder of this run, whoever holds it; the program's exit calls it.
void close_mail_files(EmailStore& store);

// Where mail folders are made: the system's temporary folder ($TMPDIR, else /tmp). Refused when its
// path is not UTF-8, since the saved archive's path goes to the page as text.
kzq::IoResult<fs::path> mail_folder_root();

// When the process `pid` started, in clock ticks after boot; none when no such process runs.
std::optional<uint64_t> process_start_time(pid_t pid);

// Deletes the mail folders in `root` that programs no longer running left behind (a program killed, or
// one that lost power): those whose named process is not running and whose lock can be taken at once.
// Folders of running programs (in any pid namespace), other users' folders and anything else are left.
void remove_abandoned_mail_folders(const fs::path& root);

}  // namespace email
