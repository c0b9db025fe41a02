#include "email/email_store.hpp"

#include "kzq/platform.hpp"

namespace email {

TempFolder::~TempFolder() {
  if (!path_.empty()) static_cast<void>(kzq::platform::remove_tree(path_));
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

fs::path EmailStore::folder_path() {
  std::lock_guard lock(lock_);
  return folder_ ? folder_->path() : fs::path();
}

void forget_mail_files(EmailStore& store) { store.forget(); }

}  // namespace email
