#pragma once
// The one folder of saved mail attachments, and the hold a job takes on it while it reads the archive
// saved there.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace email {

namespace fs = std::filesystem;

// A private folder, deleted with everything in it when the last holder drops it; a failure to delete
// is ignored.
class TempFolder {
 public:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class EmailStore {
 public:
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
  // The held folder's path; empty when none (for tests and diagnostics).
  fs::path folder_path();

  // Serialises whole read_emails calls, so that two overlapping ones each finish before the next.
  std::mutex& calls() { return calls_; }

 private:
  // Held only while the folder is swapped or taken out (and deleted): never during file I/O.
  std::mutex lock_;
  std::shared_ptr<const TempFolder> folder_;
  std::mutex calls_;
};

// Takes the folder out of the store and deletes it; forget_emails and the program's exit call it.
void forget_mail_files(EmailStore& store);

}  // namespace email
