#include "email/email_store.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"

namespace email {

namespace {

namespace platform = kzq::platform;

// "{prefix}{pid}-{start}-": what this process's folders are named with, before their random letters.
std::string own_folder_prefix() {
  const pid_t pid = ::getpid();
  const std::optional<uint64_t> start = process_start_time(pid);
  return std::string(kMailFolderPrefix) + std::to_string(pid) + "-" + std::to_string(start.value_or(0)) + "-";
}

// The pid and start time a folder name carries; none for a name of another form.
std::optional<std::pair<pid_t, uint64_t>> owner_of(std::string_view name) {
  if (!name.starts_with(kMailFolderPrefix)) return std::nullopt;
  name.remove_prefix(std::string_view(kMailFolderPrefix).size());
  const auto number = [&](auto& value) {
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return false;
    name.remove_prefix(static_cast<size_t>(end - name.data()) + 1);
    return true;
  };
  pid_t pid = 0;
  uint64_t start = 0;
  if (!number(pid) || !number(start) || pid <= 0 || name.size() != 6) return std::nullopt;
  return std::make_pair(pid, start);
}

// Takes the folder's lock without waiting: 0 when taken, else the error (EWOULDBLOCK: another holds
// it; anything else: the file system takes no locks).
int take_lock(const platform::File& folder) {
  while (::flock(folder.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A new folder of this process in `root`, with its lock held. A start-up sweep of another instance
// may take a folder in the moment between its making and its locking, and delete it: then another
// one is made, since nothing was in it yet.
kzq::IoResult<std::pair<fs::path, platform::File>> make_locked_folder(const fs::path& root) {
  for (int attempt = 0;; ++attempt) {
    KZQ_TRY_ASSIGN(fs::path path, kzq::create_temp_dir(root, own_folder_prefix(), ""));
    auto folder = platform::File::open_dir_at(nullptr, path);
    if (!folder && folder.error().kind() != kzq::IoKind::NotFound) {
      static_cast<void>(platform::remove_dir(path));
      return std::move(folder).error();
    }
    if (folder) {
      const int lock_error = take_lock(*folder);
      struct stat held {};
      const bool still_there = ::fstat(folder->fd(), &held) == 0 && held.st_nlink > 0;
      if (still_there && lock_error == 0) return std::make_pair(std::move(path), std::move(*folder));
      // A file system without locks: the folder is still named for this process, which the sweep of
      // an instance in the same pid namespace respects.
      if (still_there && lock_error != EWOULDBLOCK) return std::make_pair(std::move(path), std::move(*folder));
    }
    if (attempt == 3) return kzq::IoError::fixed(kzq::IoKind::Other, "The folder for the saved mail kept vanishing.");
  }
}

}  // namespace

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::lock_guard lock(registry_->lock);
  // Once the program has begun to end, the folder went already, and its name may be another's now.
  if (registry_->made.erase(path_) == 0) return;
  static_cast<void>(platform::remove_tree(path_));
}

kzq::IoResult<std::shared_ptr<const TempFolder>> EmailStore::make_folder(const fs::path& root) {
  std::lock_guard lock(registry_->lock);
  if (registry_->closed) return kzq::IoError::fixed(kzq::IoKind::Other, "The program is closing.");
  KZQ_TRY_ASSIGN(auto made, make_locked_folder(root));
  registry_->made.insert(made.first);
  return std::make_shared<const TempFolder>(std::move(made.first), registry_, std::move(made.second));
}

kzq::IoResult<platform::File> EmailStore::create_file(const TempFolder& folder, const std::string& name) {
  // Made under the lock, so that the folder's deletion at exit never races a file into it.
  std::lock_guard lock(registry_->lock);
  if (registry_->closed || !registry_->made.contains(folder.path())) {
    return kzq::IoError::fixed(kzq::IoKind::Other, "The program is closing.");
  }
  return platform::File::create_new(folder.path() / name, 0600);
}

EmailStore::Pin EmailStore::pin(const std::string& archive) {
  std::lock_guard lock(lock_);
  if (!folder_ || fs::path(archive).lexically_normal().parent_path() != folder_->path()) return nullptr;
  return folder_;
}

void EmailStore::replace(std::shared_ptr<const TempFolder> folder) {
  std::lock_guard lock(lock_);
  folder_ = std::move(folder);  // the old one is deleted here, under the lock, when nobody pins it
}

void EmailStore::forget() { replace(nullptr); }

void EmailStore::close() {
  std::lock_guard lock(registry_->lock);
  registry_->closed = true;
  // A file being written here loses its name with the folder; its data goes when its writer does.
  for (const fs::path& path : registry_->made) static_cast<void>(platform::remove_tree(path));
  registry_->made.clear();
}

fs::path EmailStore::folder_path() {
  std::lock_guard lock(lock_);
  return folder_ ? folder_->path() : fs::path();
}

std::optional<platform::Metadata> EmailStore::folder_identity() {
  std::shared_ptr<const TempFolder> folder;
  {
    std::lock_guard lock(lock_);
    folder = folder_;
  }
  if (!folder) return std::nullopt;
  auto identity = folder->identity();
  if (!identity) return std::nullopt;
  return *identity;
}

void forget_mail_files(EmailStore& store) { store.forget(); }

void close_mail_files(EmailStore& store) { store.close(); }

kzq::IoResult<fs::path> mail_folder_root() {
  std::error_code error;
  fs::path root = fs::temp_directory_path(error);
  if (error) return kzq::IoError::from_os(error.value());
  if (!kzq::is_utf8(root.native())) {
    return kzq::IoError::fixed(kzq::IoKind::InvalidInput, "The name of the temporary folder is not valid text.");
  }
  return root;
}

std::optional<uint64_t> process_start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces and ")", so the fields are counted after the
  // last ")". The start time is the 22nd field, the 20th after the name.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  uint64_t start = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return start;
}

void remove_abandoned_mail_folders(const fs::path& root) {
  // Without /proc no program could be told to be running: then nothing is removed.
  if (!process_start_time(::getpid())) return;
  auto names = platform::list_dir(root);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::optional<std::pair<pid_t, uint64_t>> owner = owner_of(name);
    if (!owner) continue;
    const std::optional<uint64_t> start = process_start_time(owner->first);
    if (start && *start == owner->second) continue;  // its program still runs
    const fs::path path = root / name;
    struct stat item {};
    // Only our own folders: never a link, and never another user's (even when run as root).
    if (::lstat(path.c_str(), &item) != 0 || !S_ISDIR(item.st_mode) || item.st_uid != ::geteuid()) continue;
    // A program whose pid this one cannot see (another pid namespace) still holds the lock. A folder
    // that cannot be locked cannot be told to be unused, and stays.
    auto folder = platform::File::open_dir_at(nullptr, path);
    if (!folder || take_lock(*folder) != 0) continue;
    struct stat locked {};
    if (::fstat(folder->fd(), &locked) != 0 || locked.st_dev != item.st_dev || locked.st_ino != item.st_ino) continue;
    static_cast<void>(platform::remove_tree(path));
  }
}

}  // namespace email
