#include "email/read_mail.hpp"

#include <algorithm>
#include <system_error>

#include "email/mail_text.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "mime_message.hpp"
#include "ops/temp_names.hpp"

namespace email {

namespace {

namespace platform = kzq::platform;

constexpr size_t kBlock = 64 * 1024;

kzq::IoError too_large() { return kzq::IoError::fixed(kzq::IoKind::FileTooLarge, kMailTooLarge); }

// The whole file, refusing one past the limit: at most the limit and one byte are ever read.
kzq::IoResult<kzq::SecureBuffer> read_mail_bytes(const std::string& path) {
  KZQ_TRY_ASSIGN(platform::File file, platform::File::open_read(path));
  kzq::SecureBuffer bytes;
  if (auto meta = file.stat(); meta && meta->is_file()) {
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(meta->size, kMaxMailBytes) + 1));
  }
  while (bytes.size() <= kMaxMailBytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, kMaxMailBytes + 1 - bytes.size()));
    const size_t had = bytes.size();
    bytes.resize(had + want);
    auto got = file.read(kzq::Bytes(bytes.data() + had, want));
    if (!got && got.error().kind() == kzq::IoKind::Interrupted) {
      bytes.resize(had);
      continue;
    }
    if (!got) return std::move(got).error();
    bytes.resize(had + *got);
    if (*got == 0) break;
  }
  if (bytes.size() > kMaxMailBytes) return too_large();
  return bytes;
}

struct SavedArchive {
  std::shared_ptr<const TempFolder> folder;
  std::string path;
};

kzq::IoResult<fs::path> temp_root() {
  std::error_code error;
  fs::path root = fs::temp_directory_path(error);
  if (error) return kzq::IoError::from_os(error.value());
  return root;
}

// A new private folder holding one new private file with the attachment's decoded content. On any
// failure the folder goes again with whatever was written into it.
kzq::IoResult<SavedArchive> save_attachment(const detail::MimeMessage& mail, size_t index,
                                            const std::string& file_name) {
  KZQ_TRY_ASSIGN(fs::path root, temp_root());
  KZQ_TRY_ASSIGN(fs::path folder_path, ops::detail::create_temp_dir(root, "parcelry-mail-", ""));
  auto folder = std::make_shared<const TempFolder>(folder_path);
  const fs::path file_path = folder_path / file_name;
  KZQ_TRY_ASSIGN(platform::File file, platform::File::create_new(file_path, 0600));
  KZQ_TRY(mail.write_attachment(index, file.fd()));
  KZQ_TRY(file.close());
  return SavedArchive{std::move(folder), kzq::utf8_lossy(file_path.native())};
}

}  // namespace

kzq::Result<commands::EmailFindings, kzq::IoError> read_mail_files(EmailStore& store,
                                                                   const std::vector<std::string>& paths) {
  std::lock_guard serial(store.calls());
  commands::EmailFindings found;
  std::optional<SavedArchive> saved;  // deleted again if a later mail fails the call
  for (const std::string& path : paths) {
    KZQ_TRY_ASSIGN(kzq::SecureBuffer bytes, read_mail_bytes(path));
    std::optional<detail::MimeMessage> mail = detail::MimeMessage::parse(bytes);
    if (!mail) continue;
    if (!found.passphrase) {
      if (std::optional<kzq::SecretBytes> text = mail->first_text_body()) {
        PassphraseFinding finding = find_passphrase_and_fingerprint(text->view());
        if (finding.passphrase) {
          found.passphrase = std::move(finding.passphrase);
          found.sha256 = std::move(finding.fingerprint);
        }
      }
    }
    if (!saved) {
      const auto& names = mail->attachment_names();
      for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i]) continue;
        std::optional<std::string> file_name = archive_file_name(*names[i]);
        if (!file_name) continue;
        KZQ_TRY_ASSIGN(SavedArchive archive, save_attachment(*mail, i, *file_name));
        saved = std::move(archive);
        break;
      }
    }
  }
  if (saved) {
    found.archive = saved->path;
    store.replace(std::move(saved->folder));
  }
  return found;
}

kzq::Result<commands::EmailFindings, std::string> read_emails(EmailStore& store,
                                                              const std::vector<std::string>& paths) {
  auto found = read_mail_files(store, paths);
  if (!found) return found.error().display();
  return std::move(found).value();
}

}  // namespace email
