#include "email/read_mail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "child_memory.hpp"
#include "email/email_store.hpp"
#include "test_support.hpp"

namespace email {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kZipBytes = std::string("PK\x03\x04", 4) + std::string("\0\x01\x02\xFF binary\r\n\x00 tail", 17);
const std::string kDigits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// An attachment part; `name_params` is what follows the disposition or content type.
struct Attachment {
  std::string content_type_params;  // e.g. "; name=\"a.zip\""
  std::string disposition;          // e.g. "attachment; filename=\"a.zip\"", or empty
  std::string bytes = kZipBytes;
};

std::string with_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A multipart/mixed mail: a text body (empty for none) and the attachments in order.
std::string mail(const std::string& text_part, const std::vector<Attachment>& attachments) {
  std::string m =
      "From: a@example.org\nTo: b@example.org\nSubject: test\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\n\npreamble\n";
  if (!text_part.empty()) m += "--BOUNDARY\n" + text_part;
  for (const Attachment& a : attachments) {
    m += "--BOUNDARY\nContent-Type: application/octet-stream" + a.content_type_params + "\n";
    if (!a.disposition.empty()) m += "Content-Disposition: " + a.disposition + "\n";
    m += "Content-Transfer-Encoding: base64\n\n" + base64(a.bytes) + "\n";
  }
  return m + "--BOUNDARY--\n";
}

std::string plain_part(const std::string& body) {
  return "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body + "\n";
}

std::string passphrase_text(const std::string& passphrase) {
  return "Passphrase for report.kzqz:\n\n" + passphrase + "\n\nSHA-256 fingerprint of report.kzqz:\n" + kDigits +
         "\n\nSize: 12 KiB\n";
}

Attachment named(const std::string& filename) { return {"", "attachment; filename=\"" + filename + "\""}; }

std::vector<fs::path> mail_folders(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const auto& item : fs::directory_iterator(tmp)) {
    if (item.path().filename().string().starts_with("parcelry-mail-")) found.push_back(item.path());
  }
  return found;
}

class ReadMail : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "tmp");
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    store_.forget();
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  std::string eml(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  fs::path tmp() const { return dir_ / "tmp"; }

  TempDir dir_;
  std::string old_tmpdir_;
  EmailStore store_;
};

std::string passphrase_of(const contract::EmailFindings& f) {
  return f.passphrase ? std::string(f.passphrase->view()) : "<none>";
}

TEST_F(ReadMail, SavesTheArchivePrivatelyAndReadsThePassphrase) {
  for (bool crlf : {false, true}) {
    const Attachment report{"", "attachment; filename*=UTF-8''a%2Fb%5CReport.ZIP"};  // a/b\Report.ZIP
    std::string m = mail(plain_part(passphrase_text("  two spaces  ")), {report});
    if (crlf) m = with_crlf(m);
    auto found = read_mail_files(store_, {eml("both.eml", m)});
    ASSERT_TRUE(found.ok()) << found.error().display();
    EXPECT_EQ(passphrase_of(*found), "  two spaces  ") << crlf;
    EXPECT_EQ(found->sha256, kDigits);
    ASSERT_TRUE(found->archive);
    const fs::path saved = *found->archive;
    EXPECT_EQ(saved.filename(), "Report.zip");
    EXPECT_EQ(read_file(saved), kZipBytes);

    const fs::path folder = saved.parent_path();
    EXPECT_EQ(folder.parent_path(), tmp());
    // "parcelry-mail-{pid}-{start}-" and six letters or digits (email_store_test has the pid and start).
    const std::string folder_name = folder.filename().string();
    const std::string prefix = "parcelry-mail-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(folder_name.substr(0, prefix.size()), prefix);
    ASSERT_GT(folder_name.size(), 7u);
    EXPECT_EQ(folder_name[folder_name.size() - 7], '-');
    for (char c : folder_name.substr(folder_name.size() - 6)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << folder_name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(store_.folder_path(), folder);
    EXPECT_EQ(mail_folders(tmp()).size(), 1u);  // the first round's folder went when the second came
  }
}

TEST_F(ReadMail, DecodesQuotedPrintableLatin1AndSkipsAnHtmlBody) {
  const std::string qp =
      "From: a@b\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=ALT\n\n"
      "--ALT\nContent-Type: text/html; charset=utf-8\n\n<p>Passphrase for html:</p>\n<p>not this</p>\n"
      "--ALT\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Passphrase for r=E9sum=E9.kzqz:\n\np=E4ssw=F6rd with a very long line that is wrapped by a soft=\n line break\n"
      "--ALT--\n";
  auto found = read_mail_files(store_, {eml("qp.eml", qp)});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(passphrase_of(*found), "p\xC3\xA4ssw\xC3\xB6rd with a very long line that is wrapped by a soft line break");
  EXPECT_FALSE(found->sha256);
  EXPECT_FALSE(found->archive);

  const std::string html_only =
      "From: a@b\nMIME-Version: 1.0\nContent-Type: text/html\n\n<pre>Passphrase for x:\n\nsecret\n</pre>\n";
  auto none = read_mail_files(store_, {eml("html.eml", html_only)});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->passphrase);

  const std::string single_b64 =
      "From: a@b\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: base64\n\n" +
      base64(passphrase_text("from base64")) + "\n";
  auto b64 = read_mail_files(store_, {eml("b64.eml", single_b64)});
  ASSERT_TRUE(b64.ok());
  EXPECT_EQ(passphrase_of(*b64), "from base64");
  EXPECT_EQ(b64->sha256, kDigits);
}

TEST_F(ReadMail, TakesTheFirstUsableAttachmentUnderACleanedName) {
  struct Case {
    std::vector<Attachment> attachments;
    const char* saved;  // nullptr: nothing taken
  };
  const Case cases[] = {
      {{named("notes.txt"), named(".zip"), named("zip"), named("data.zip."), named("x.KZQZ"), named("second.zip")},
       "x.kzqz"},
      {{Attachment{"", "attachment"}, named("con.zip")}, "archive.zip"},
      {{named("lpt9.kzqz")}, "archive.kzqz"},
      {{named("com10.zip")}, "com10.zip"},
      // The name from the content type when the disposition has none.
      {{Attachment{"; name=\"typed.zip\"", ""}}, "typed.zip"},
      // Encoded names that try to climb out of the folder (RFC 2231 and RFC 2047).
      {{Attachment{"", "attachment; filename*=UTF-8''..%2F..%2Fescape.zip"}}, "escape.zip"},
      {{Attachment{"; name=\"=?UTF-8?B?Li4vLi4vY2xpbWIuemlw?=\"", ""}}, "climb.zip"},
      {{Attachment{"", "attachment; filename*=UTF-8''..%5C..%5C%3Cwin%3E%01.zip"}}, "win.zip"},
      {{Attachment{"", "attachment; filename*=UTF-8''%2E%2E.zip"}}, "archive.zip"},
      {{named("notes.txt")}, nullptr},
  };
  for (const Case& c : cases) {
    auto found = read_mail_files(store_, {eml("a.eml", mail("", c.attachments))});
    ASSERT_TRUE(found.ok()) << found.error().display();
    if (!c.saved) {
      EXPECT_FALSE(found->archive);
      continue;
    }
    ASSERT_TRUE(found->archive) << c.saved;
    EXPECT_EQ(fs::path(*found->archive).filename(), c.saved);
    EXPECT_EQ(fs::path(*found->archive).parent_path().parent_path(), tmp()) << *found->archive;
    EXPECT_EQ(read_file(*found->archive), kZipBytes);
  }
  EXPECT_EQ(mail_folders(tmp()).size(), 1u);
}

TEST_F(ReadMail, SeveralMailsGiveTheFirstOfEach) {
  const std::string pass1 = eml("p1.eml", mail(plain_part(passphrase_text("first")), {}));
  const std::string pass2 = eml("p2.eml", mail(plain_part(passphrase_text("second")), {named("late.zip")}));
  const std::string archive = eml("a.eml", mail(plain_part("Here is the archive."), {named("early.zip")}));
  auto found = read_mail_files(store_, {pass1, archive, pass2});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(passphrase_of(*found), "first");
  EXPECT_EQ(found->sha256, kDigits);
  ASSERT_TRUE(found->archive);
  EXPECT_EQ(fs::path(*found->archive).filename(), "early.zip");

  // A fingerprint without a passphrase contributes nothing; a non-message file is skipped.
  const std::string only_print = eml("fp.eml", mail(plain_part("SHA-256 fingerprint of x:\n" + kDigits), {}));
  const std::string binary = eml("bin.eml", std::string("\0\xFF\xFE garbage \x01\x02", 14));
  auto none = read_mail_files(store_, {only_print, binary});
  ASSERT_TRUE(none.ok()) << none.error().display();
  EXPECT_FALSE(none->passphrase);
  EXPECT_FALSE(none->sha256);
  EXPECT_FALSE(none->archive);
  EXPECT_EQ(store_.folder_path().filename(), fs::path(*found->archive).parent_path().filename());  // unchanged

  auto empty = read_mail_files(store_, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->archive || empty->passphrase || empty->sha256);
  EXPECT_EQ(store_.folder_path(), fs::path(*found->archive).parent_path());
}

TEST_F(ReadMail, TheSizeLimitIsExactAndAFailureKeepsThePreviousFolder) {
  // 200 MiB is read; one byte more fails the call even though the mail before it gave everything.
  const std::string head = mail(plain_part(passphrase_text("big")), {named("big.zip")});
  auto sized = [&](const std::string& name, uint64_t size) {
    const fs::path path = dir_ / name;
    write_file(path, head);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path.string();
  };
  const std::string exact = sized("exact.eml", kMaxMailBytes);
  const std::string over = sized("over.eml", kMaxMailBytes + 1);

  auto first = read_mail_files(store_, {exact});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(passphrase_of(*first), "big");
  ASSERT_TRUE(first->archive);
  const fs::path kept = fs::path(*first->archive).parent_path();

  const std::string good = eml("good.eml", mail(plain_part(passphrase_text("p")), {named("new.zip")}));
  auto failed = read_emails(store_, {good, over});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The email is too large to read.");
  // The folder saved from good.eml went again; the one from before is still held and on disk.
  EXPECT_EQ(store_.folder_path(), kept);
  EXPECT_TRUE(fs::exists(*first->archive));
  EXPECT_EQ(mail_folders(tmp()), std::vector<fs::path>{kept});
}

// A mail of many tiny parts or header fields takes the parser far more memory than its size: past
// what no real mail reaches it is refused like one that is too large, before the parts are built.
TEST_F(ReadMail, MailsOfTooManyPartsOrHeaderFieldsAreTooLarge) {
  // `count` empty parts after the archive, each no more than its boundary line and an empty line.
  const auto empty_parts = [](size_t count) {
    std::string m = mail("", {named("first.zip")});
    m.resize(m.size() - std::string("--BOUNDARY--\n").size());
    for (size_t i = 0; i < count; ++i) m += "--BOUNDARY\n\n";
    return m + "--BOUNDARY--\n";
  };
  // One attachment whose part carries `count` header fields of its own.
  const auto header_fields = [](size_t count) {
    Attachment a = named("fields.zip");
    std::string fields;
    for (size_t i = 0; i < count; ++i) fields += "\nX-F: y";
    a.content_type_params = fields;
    return mail("", {a});
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool read;
  };
  // The archive part and the closing line are two more lines that begin with "--".
  const Case cases[] = {
      {"the most boundary lines", empty_parts(9'998), true},
      {"one boundary line more", empty_parts(9'999), false},
      {"400,000 empty parts in 2 MB", empty_parts(400'000), false},
      {"many header fields", header_fields(90'000), true},
      {"more header fields than any mail has", header_fields(100'001), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = read_emails(store_, {eml("parts.eml", c.bytes)});
    if (c.read) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_TRUE(found->archive);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), "The email is too large to read.");
    }
  }
}

// Only the boundaries that the mail's multipart fields declare make parts: lines that merely begin
// with "--" (a pasted diff, a table, a signature) are text, however many there are.
TEST_F(ReadMail, OnlyLinesOfDeclaredBoundariesCountAsParts) {
  std::string diff;
  for (int i = 0; i < 12'000; ++i) diff += "--- a/file" + std::to_string(i) + ".c\n+++ b/file.c\n";
  const std::string table = std::string("--------+--------\n") + "-- cell | -- cell\n";
  std::string rows;
  for (int i = 0; i < 6'000; ++i) rows += table;
  // `count` empty parts of a multipart with boundary "INNER", declared by a folded field, nested in
  // the mail's own multipart.
  const auto nested = [](size_t count) {
    std::string m = mail(plain_part(passphrase_text("n")), {named("n.zip")});
    m.resize(m.size() - std::string("--BOUNDARY--\n").size());
    m += "--BOUNDARY\nContent-Type: multipart/alternative;\n\tboundary=\"INNER\"\n\n";
    for (size_t i = 0; i < count; ++i) m += "--INNER\n\n";
    return m + "--INNER--\n--BOUNDARY--\n";
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool read;
  };
  const Case cases[] = {
      {"a diff of 24,000 lines that begin with \"--\"",
       mail(plain_part(passphrase_text("diff") + diff), {named("diff.zip")}), true},
      {"a plain mail without parts", "Subject: t\n\n" + passphrase_text("table") + rows, true},
      {"a table in a multipart mail", mail(plain_part(passphrase_text("b") + rows), {}), true},
      {"nested parts within the limit", nested(9'990), true},
      {"nested parts past it", nested(10'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = read_emails(store_, {eml("lines.eml", c.bytes)});
    if (c.read) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_TRUE(found->passphrase);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), "The email is too large to read.");
    }
  }
}

// The header-field limit must stop the parser where it is, not only give its verdict at the end: a
// mail of 2,000,000 header fields (14 MB) would take the parser about a gigabyte.
TEST_F(ReadMail, AMailOfMillionsOfHeaderFieldsIsRefusedWithinBoundedMemory) {
  if (auto why = testing_support::address_space_cap_unusable()) GTEST_SKIP() << *why;
  std::string fields;
  fields.reserve(15'000'000);
  for (int i = 0; i < 2'000'000; ++i) fields += "X-F: y\n";
  const std::string path = eml("fields.eml", "Subject: many\n" + fields + "\n" + passphrase_text("p"));
  const auto end = testing_support::run_in_child(
      [&] {
        auto found = read_emails(store_, {path});
        return found.ok() ? std::string("read") : found.error();
      },
      size_t{256} << 20);
  ASSERT_TRUE(end.finished) << end.how;
  EXPECT_EQ(end.text, "The email is too large to read.");
}

TEST_F(ReadMail, ASystemErrorIsItsMessageAndCode) {
  auto missing = read_emails(store_, {(dir_ / "absent.eml").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = read_emails(store_, {dir_.path().string()});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// A named pipe or a device dropped as a mail is refused by what it is, unread: a read could wait for a
// writer for ever (and every later call with it), or never end. What was written into the pipe
// beforehand is still in it afterwards.
TEST_F(ReadMail, WhatIsNotARegularFileIsRefusedUnread) {
  const fs::path fifo = dir_ / "pipe.eml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = mail(plain_part(passphrase_text("a mail in a pipe")), {named("a.zip")});
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(writer);

  auto piped = read_emails(store_, {fifo.string()});
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error(), fifo.string() + " is a named pipe, not an email file.");
  if (fs::exists("/dev/null")) {
    auto device = read_emails(store_, {"/dev/null"});
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "/dev/null is a device, not an email file.");
  }
  std::string left(text.size() + 1, '\0');
  EXPECT_EQ(::read(keep, left.data(), left.size()), static_cast<ssize_t>(text.size()));
  ::close(keep);
  EXPECT_TRUE(mail_folders(tmp()).empty());
}

TEST_F(ReadMail, SavingIntoAnUnwritableTempFolderFailsAndLeavesNothing) {
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  auto failed = read_emails(store_, {eml("a.eml", mail("", {named("a.zip")}))});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(store_.folder_path().empty());
}

TEST_F(ReadMail, ANewFolderReplacesTheOldUnlessAJobPinsIt) {
  const std::string a = eml("a.eml", mail("", {named("a.zip")}));
  const std::string b = eml("b.eml", mail("", {named("b.zip")}));
  auto first = read_mail_files(store_, {a});
  ASSERT_TRUE(first.ok() && first->archive);
  const fs::path first_folder = fs::path(*first->archive).parent_path();

  EXPECT_FALSE(store_.pin((dir_ / "a.zip").string()));  // not a saved attachment
  EmailStore::Pin pin = store_.pin(*first->archive);
  ASSERT_TRUE(pin);

  auto second = read_mail_files(store_, {b});
  ASSERT_TRUE(second.ok() && second->archive);
  EXPECT_EQ(store_.folder_path(), fs::path(*second->archive).parent_path());
  EXPECT_TRUE(fs::exists(*first->archive)) << "deleted under the job that reads it";
  pin.reset();
  EXPECT_FALSE(fs::exists(first_folder));

  // Unpinned, a replacement deletes the old folder at once; forgetting deletes the held one.
  auto third = read_mail_files(store_, {a});
  ASSERT_TRUE(third.ok() && third->archive);
  EXPECT_FALSE(fs::exists(*second->archive));
  forget_mail_files(store_);
  EXPECT_FALSE(fs::exists(fs::path(*third->archive).parent_path()));
  EXPECT_TRUE(store_.folder_path().empty());
  EXPECT_TRUE(mail_folders(tmp()).empty());
  forget_mail_files(store_);  // nothing held: nothing happens
}

TEST_F(ReadMail, OverlappingCallsLeaveOneFolder) {
  const std::string a = eml("a.eml", mail("", {named("a.zip")}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) EXPECT_TRUE(read_mail_files(store_, {a}).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mail_folders(tmp()), std::vector<fs::path>{store_.folder_path()});
}

}  // namespace
}  // namespace email
