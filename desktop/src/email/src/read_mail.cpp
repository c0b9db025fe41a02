#include "email/read_mail.hpp"

#include <algorithm>
#include <cerrno>

#include "email/mail_text.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/archive_file.hpp"
#include "mime_message.hpp"

namespace email {

namespace {

namespace platform = kzq::platform;

constexpr size_t kBlock = 64 * 1024;

kzq::IoError too_large() { return kzq::IoError::fixed(kzq::IoKind::FileTooLarge, kMailTooLarge); }

// The whole file, refusing one past the limit: at most the limit and one byte are ever read.
// Only a regular file is read: a pipe, a socket or a device named as a mail would hold the call (and
// every read_emails after it) for as long as nothing is written to it, or read without end.
kzq::IoResult<platform::File> open_mail(const std::string& path) {
  auto file = ops::open_regular_following(path);
  if (file) return std::move(file).value();
  ops::NotOpened why = std::move(file).error();
  if (why.error) return std::move(*why.error);
  // A folder is said as the system says it when it is read.
  if (why.folder) return kzq::IoError::from_os(EISDIR);
  return kzq::IoError::with_text(kzq::IoKind::InvalidInput,
                                 kzq::display_path(path) + " is " + std::string(why.found) + ", not an email file.");
}

kzq::IoResult<kzq::SecureBuffer> read_mail_bytes(const std::string& path) {
  KZQ_TRY_ASSIGN(platform::File file, open_mail(path));
  kzq::SecureBuffer bytes;
  if (auto meta = file.stat(); meta && meta->is_file()) {
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(meta->size, kMaxMailBytes) + 1));
  }
  while (bytes.size() <= kMaxMailBytes) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, kMaxMailBytes + 1 - bytes.size()));
    // Within the room reserved for the size the file had: the read that finds its end must not make
    // the buffer grow, which would hold the mail twice (and then twice as large) for a moment.
    if (bytes.capacity() > bytes.size()) want = std::min(want, bytes.capacity() - bytes.size());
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

// A new private folder holding one new private file with the attachment's decoded content. The store
// knows the folder from the moment it exists, so that the program's end deletes it even while this
// call still writes into it; on any failure the folder goes again with whatever was written into it.
kzq::IoResult<SavedArchive> save_attachment(EmailStore& store, const detail::MimeMessage& mail, size_t index,
                                            const std::string& file_name) {
  KZQ_TRY_ASSIGN(fs::path root, mail_folder_root());
  KZQ_TRY_ASSIGN(std::shared_ptr<const TempFolder> folder, store.make_folder(root));
  KZQ_TRY_ASSIGN(platform::File file, store.create_file(*folder, file_name));
  KZQ_TRY(mail.write_attachment(index, file.fd()));
  KZQ_TRY(file.close());
  const fs::path file_path = folder->path() / file_name;
  return SavedArchive{std::move(folder), file_path.native()};
}

}  // namespace

kzq::Result<contract::EmailFindings, kzq::IoError> read_mail_files(EmailStore& store,
                                                                   const std::vector<std::string>& paths) {
  std::lock_guard serial(store.calls());
  contract::EmailFindings found;
  std::optional<SavedArchive> saved;  // deleted again if a later mail fails the call
  for (const std::string& path : paths) {
    KZQ_TRY_ASSIGN(kzq::SecureBuffer bytes, read_mail_bytes(path));
    auto mail = detail::MimeMessage::parse(bytes);
    if (!mail && mail.error() == detail::ParseFailure::TooComplex) return too_large();
    if (!mail) continue;
    if (!found.passphrase) {
      PassphraseScanner scanner;
      if (mail->read_text_body([&](std::string_view piece) {
            scanner.feed(piece);
            return !scanner.done();
          })) {
        PassphraseFinding finding = scanner.finish();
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
        KZQ_TRY_ASSIGN(SavedArchive archive, save_attachment(store, *mail, i, *file_name));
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

kzq::Result<contract::EmailFindings, std::string> read_emails(EmailStore& store,
                                                              const std::vector<std::string>& paths) {
  auto found = read_mail_files(store, paths);
  if (!found) return found.error().display();
  return std::move(found).value();
}

}  // namespace email
