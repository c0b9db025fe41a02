// The passphrase mails that the page composes, read back by the mail intake. The bodies come from the
// page's own composition (desktop/web/src/email/passphrase-mails.json, checked by the page's tests
// against what it writes today), so a change on either side that breaks the round trip fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "email/email_store.hpp"
#include "email/mail_text.hpp"
#include "email/read_mail.hpp"
#include "test_support.hpp"

namespace email {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct PageMail {
  std::string body;
  std::string passphrase;
  std::optional<std::string> sha256;
};

std::vector<PageMail> page_mails() {
  const auto cases = nlohmann::json::parse(read_file(PAGE_MAIL_FIXTURE));
  std::vector<PageMail> mails;
  for (const auto& item : cases) {
    PageMail mail{item.at("body").get<std::string>(), item.at("passphrase").get<std::string>(), std::nullopt};
    if (!item.at("sha256").is_null()) mail.sha256 = item.at("sha256").get<std::string>();
    mails.push_back(std::move(mail));
  }
  return mails;
}

// The body as a mail program saves it: a plain UTF-8 text part with CRLF line ends.
std::string saved_mail(const std::string& body) {
  std::string m =
      "From: a@example.org\nTo: b@example.org\nSubject: Passphrase\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
      body + "\n";
  std::string crlf;
  for (char c : m) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

TEST(PageMail, TextGivesBackThePassphraseAndFingerprint) {
  const auto mails = page_mails();
  ASSERT_GE(mails.size(), 2u);
  for (const PageMail& mail : mails) {
    const PassphraseFinding found = find_passphrase_and_fingerprint(mail.body);
    ASSERT_TRUE(found.passphrase) << mail.body;
    EXPECT_EQ(found.passphrase->view(), mail.passphrase);
    EXPECT_EQ(found.fingerprint, mail.sha256) << mail.body;
  }
}

TEST(PageMail, SavedMailFileGivesBackThePassphraseAndFingerprint) {
  TempDir dir;
  fs::create_directory(dir / "tmp");
  const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  {
    EmailStore store;
    int n = 0;
    for (const PageMail& mail : page_mails()) {
      const fs::path file = dir / ("passphrase-" + std::to_string(n++) + ".eml");
      write_file(file, saved_mail(mail.body));
      auto found = read_mail_files(store, {file.string()});
      ASSERT_TRUE(found.ok()) << found.error().display();
      ASSERT_TRUE(found->passphrase);
      EXPECT_EQ(found->passphrase->view(), mail.passphrase);
      EXPECT_EQ(found->sha256, mail.sha256);
      EXPECT_FALSE(found->archive);
    }
  }
  if (old_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
}

}  // namespace
}  // namespace email
