/*
 * Exercises inspect_path, and for paths that are not regular files or cannot be reached also
 * open_archive and check_fingerprint, against real files. The files are a KZQ1 archive written by
 * protect_inputs and then altered byte by byte, zips built by the zip, 7zz and bsdtar command-line
 * tools, and FIFOs, sockets, devices, folders and paths blocked by permissions or link loops. Each
 * test lays out files in a TempDir and lists cases pairing a path with an expected ArchiveInfo or
 * CommandError. expect_inspect compares each field and the exact sentence. Tests that need missing
 * peer tools or an unprivileged user skip those cases instead of failing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ops/fingerprint.hpp"
#include "ops/inspect.hpp"
#include "ops/open.hpp"
#include "ops/protect.hpp"
#include "ops_fixtures.hpp"
#include "test_support.hpp"

using namespace ops;
using namespace ops_test;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// One case's outcome: only info is compared when ok is true, and only error when it is false; the
// other member stays default.
struct Expected {
  bool ok;
  ArchiveInfo info;    // when ok
  CommandError error;  // when not
};

// ASSERT_EQ here returns only from this helper, so a wrong ok flag skips the field checks but the
// calling loop goes on to the next case; the streamed text shows the detail or message actually
// returned.
void expect_inspect(const fs::path& path, const Expected& e) {
  auto r = inspect_path(path);
  ASSERT_EQ(r.ok(), e.ok) << (r.ok() ? r->detail : r.error().message);
  if (e.ok) {
    EXPECT_EQ(r->format, e.info.format);
    EXPECT_EQ(r->detail, e.info.detail);
    EXPECT_EQ(r->needs_passphrase, e.info.needs_passphrase);
    EXPECT_EQ(r->weak_encryption, e.info.weak_encryption);
  } else {
    EXPECT_EQ(r.error().kind, e.error.kind);
    EXPECT_EQ(r.error().message, e.error.message);
  }
}

// The detail sentence embeds the whole file's byte count, so the 79-byte truncated copy reports
// 79; needs_passphrase is true and weak_encryption false.
ArchiveInfo kzq1_info(uint64_t size) {
  return {"KZQ1 version 1",
          "Argon2id and AES-256-GCM in authenticated chunks, " + std::to_string(size) +
              " bytes. This app opens it with the passphrase.",
          true, false};
}

}  // namespace

// Only the header's length and version byte are looked at; the MAC and parameters wait for the open.
TEST(Inspect, Kzq1Files) {
  TempDir t;
  write_file(t / "in.txt", "inside");
  kzq::Control control;
  // A real archive made with the fixtures' passphrase; each altered copy below starts from its
  // bytes.
  auto written = protect_inputs({t / "in.txt"}, t / "good.kzqz", bytes_of(kPassphrase), false, false, control);
  ASSERT_TRUE(written.ok()) << written.error().message;
  const std::string good = read_file(t / "good.kzqz");

  std::string version2 = good;
  // Byte 4 is the version byte; setting it to 2 must give Unsupported naming version 2.
  version2[4] = 2;
  write_file(t / "v2.kzqz", version2);
  // Fifty bytes is short of the header, so this is Damaged, while the 79-byte copy below still
  // inspects fine; the header length is therefore above 50 and at most 79.
  write_file(t / "fifty.kzqz", good.substr(0, 50));
  std::string altered = good;
  altered[60] = static_cast<char>(altered[60] ^ 0x01);  // inside the header MAC
  write_file(t / "mac.kzqz", altered);
  std::string params = good;
  params[8] = 0;  // the Argon2id memory, no longer within bounds
  write_file(t / "params.kzqz", params);
  write_file(t / "header-only.kzqz", good.substr(0, 79));

  const std::string s = t.path().string();
  struct Case {
    std::string name;
    Expected expected;
  };
  // Good, MAC-altered and parameter-altered files all yield the same info, since inspect checks
  // none of those; a missing file is FailureKind::Other with its absolute path, and a text file is
  // Unsupported as neither format.
  const std::vector<Case> cases = {
      {"good.kzqz", {true, kzq1_info(good.size()), {}}},
      {"v2.kzqz",
       {false,
        {},
        {FailureKind::Unsupported,
         "This is not something this app can encrypt or extract (KZQ1 version 2 (this app reads "
         "version 1))."}}},
      {"fifty.kzqz",
       {false,
        {},
        {FailureKind::Damaged,
         "The file is damaged, incomplete or has been changed (the header is cut short). Ask the "
         "sender for a new copy."}}},
      {"mac.kzqz", {true, kzq1_info(good.size()), {}}},
      {"params.kzqz", {true, kzq1_info(good.size()), {}}},
      {"header-only.kzqz", {true, kzq1_info(79), {}}},
      {"missing.kzqz", {false, {}, {FailureKind::Other, s + "/missing.kzqz does not exist."}}},
      {"in.txt",
       {false,
        {},
        {FailureKind::Unsupported,
         "This is not an archive this app can open (it is neither a .kzqz file nor a zip)."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_inspect(t / c.name, c.expected);
  }
}

namespace {

// Passphrase for every peer tool run; 7zz takes it glued to -p, zip and bsdtar as a separate
// argument.
const std::string kZipPass = "SecretSecretSecret1";

// Runs a peer tool in `cwd`; the test fails when it does.
void peer(const std::vector<std::string>& argv, const fs::path& cwd) {
  // Empty stdin, and stderr is shown on failure. ASSERT_EQ only leaves this helper, so the test
  // goes on with whatever the tool left behind.
  auto r = testing_support::run(argv, "", cwd);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// Sets flag bits in the central-directory record of the named entry.
std::string with_central_flags(std::string zip, const std::string& name, uint16_t bits) {
  // Walks every central-directory header by its signature; a name that appears in more than one
  // record gets the bits in each.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    // The name length is the little-endian 16-bit field at offset 28, and the name itself starts
    // at offset 46.
    const auto len =
        static_cast<size_t>(static_cast<uint8_t>(zip[at + 28]) | (static_cast<uint8_t>(zip[at + 29]) << 8));
    if (zip.compare(at + 46, len, name) != 0) continue;
    // The general-purpose flag word sits at offsets 8 and 9, little-endian; bits are ORed in, so
    // existing flags stay, and the local headers are left untouched.
    zip[at + 8] = static_cast<char>(zip[at + 8] | (bits & 0xFF));
    zip[at + 9] = static_cast<char>(zip[at + 9] | (bits >> 8));
  }
  return zip;
}

ArchiveInfo zip_info(const std::string& detail, bool passphrase, bool weak) {
  return {"Zip", detail, passphrase, weak};
}

// Wraps the reason in the fixed Unsupported sentence, the same one the KZQ1 version 2 case
// expects.
CommandError unsupported(const std::string& text) {
  return {FailureKind::Unsupported, "This is not something this app can encrypt or extract (" + text + ")."};
}

}  // namespace

// Zips made by other tools, each with its exact sentence.
TEST(Inspect, ZipsFromPeers) {
  // The whole test is skipped when any one of the three tools is missing, since the cases depend
  // on all their outputs.
  for (const char* tool : {"zip", "7zz", "bsdtar"}) {
    if (!testing_support::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir t;
  const fs::path src = t / "src";
  fs::create_directories(src / "sub");
  fs::create_directories(src / "only" / "folders");
  write_file(src / "a.txt", "hello\n");
  write_file(src / "c.bin", testing_support::pseudo_random_bytes(5000, 9));
  write_file(src / "empty.txt", "");
  write_file(src / "sub" / "b.txt", "world\n");
  // Archive paths are made absolute because each tool runs with src as its working folder.
  auto z = [&](const std::string& name) { return (t / name).string(); };
  const std::string p = "-p" + kZipPass;

  // Holds a.txt, c.bin, empty.txt and sub/b.txt plus the sub folder: the 4 files and 1 folder the
  // plain.zip case counts.
  peer({"zip", "-q", "-r", z("plain.zip"), "a.txt", "c.bin", "empty.txt", "sub"}, src);
  peer({"7zz", "a", "-tzip", p, "-mem=AES256", z("7z-aes256.zip"), "a.txt", "c.bin", "sub"}, src);
  // bsdtar seals small files as AE-2 and larger ones as AE-1.
  peer({"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", kZipPass, "-cf",
        z("bsdtar-aes.zip"), "a.txt", "c.bin"},
       src);
  // With -r this adds a.txt, sub/b.txt and the sub folder, hence 2 files and 1 folder.
  peer({"zip", "-q", "-r", "-P", kZipPass, z("zipcrypto.zip"), "a.txt", "sub"}, src);
  // Two 7zz runs on one archive add a.txt with ZipCrypto and then c.bin with AES-256, so a single
  // zip mixes both methods.
  peer({"7zz", "a", "-tzip", p, "-mem=ZipCrypto", z("mixed.zip"), "a.txt"}, src);
  peer({"7zz", "a", "-tzip", p, "-mem=AES256", z("mixed.zip"), "c.bin"}, src);
  peer({"bsdtar", "--format", "zip", "--options", "zip:encryption=aes128", "--passphrase", kZipPass, "-cf",
        z("kinds.zip"), "c.bin"},
       src);
  // 7-Zip rewrites the directory in name order: a.txt (AE-2, AES-256) comes first.
  peer({"7zz", "a", "-tzip", p, "-mem=AES256", z("kinds.zip"), "a.txt"}, src);
  // a.txt is encrypted and empty.txt is added without a passphrase; the case expects no complaint
  // about that unencrypted empty file.
  peer({"zip", "-q", "-P", kZipPass, z("empty-plain.zip"), "a.txt"}, src);
  peer({"zip", "-q", z("empty-plain.zip"), "empty.txt"}, src);
  // Here sub/b.txt is unencrypted and not empty, so the zip is refused with 1 of 4 not encrypted;
  // empty.txt is not part of that 1.
  peer({"zip", "-q", "-P", kZipPass, z("plain-byte.zip"), "a.txt", "c.bin"}, src);
  peer({"zip", "-q", z("plain-byte.zip"), "empty.txt", "sub/b.txt"}, src);
  // 0x40 is the zip format's strong-encryption flag; set only on c.bin's central record, it turns
  // the same zip into a refusal naming 1 of 4 files, not the unencrypted sub/b.txt.
  write_file(t / "strong.zip", with_central_flags(read_file(t / "plain-byte.zip"), "c.bin", 0x40));
  // Only the only and only/folders entries go in, so the expected count is 0 files and 2 folders.
  peer({"zip", "-q", "-r", z("folders.zip"), "only"}, src);
  // A bare 22-byte end-of-central-directory record with zero entries: an empty zip that must still
  // inspect.
  write_file(t / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // It starts like a zip but has no end record, so it is refused as not a zip.
  write_file(t / "broken.zip", "PK\x03\x04 and nothing a zip needs after it");

  struct Case {
    std::string name;
    bool ok;
    ArchiveInfo info;
    CommandError error;
  };
  const std::vector<Case> cases = {
      {"plain.zip",
       true,
       zip_info("4 files and 1 folders, not encrypted. This app opens it with no passphrase.", false, false),
       {}},
      {"7z-aes256.zip",
       true,
       zip_info("3 files and 1 folders, WinZip AES (Ae2 Aes256). This app opens it with the passphrase.", true, false),
       {}},
      {"bsdtar-aes.zip",
       true,
       zip_info("2 files and 0 folders, WinZip AES (Ae2 Aes256, Ae1 Aes256). This app opens it with the passphrase.",
                true, false),
       {}},
      {"zipcrypto.zip",
       true,
       zip_info("2 files and 1 folders, ZipCrypto (weak encryption). This app opens it with the passphrase.", true,
                true),
       {}},
      {"mixed.zip",
       true,
       zip_info("2 files and 0 folders, WinZip AES (Ae2 Aes256) and ZipCrypto (weak encryption). This app opens it "
                "with the passphrase.",
                true, true),
       {}},
      {"kinds.zip",
       true,
       zip_info("2 files and 0 folders, WinZip AES (Ae2 Aes256, Ae1 Aes128). This app opens it with the passphrase.",
                true, false),
       {}},
      {"empty-plain.zip",
       true,
       zip_info("2 files and 0 folders, ZipCrypto (weak encryption). This app opens it with the passphrase.", true,
                true),
       {}},
      {"plain-byte.zip", false, {}, unsupported("1 of its 4 files are not encrypted and the others are")},
      {"strong.zip", false, {}, unsupported("1 of its 4 files use an encryption this app does not open")},
      {"folders.zip",
       true,
       zip_info("0 files and 2 folders, not encrypted. This app opens it with no passphrase.", false, false),
       {}},
      {"empty.zip",
       true,
       zip_info("0 files and 0 folders, not encrypted. This app opens it with no passphrase.", false, false),
       {}},
      {"broken.zip", false, {}, unsupported("not a zip file (no end of central directory record)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_inspect(t / c.name, {c.ok, c.info, c.error});
  }
}

// A FIFO named as an archive must not wait for a writer that never comes.
TEST(Inspect, FifoFailsWithoutHanging) {
  TempDir dir;
  auto fifo = dir / "pipe.kzqz";
  // No writer ever opens this pipe, so a blocking read of it would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The test only finishes if this call returns; it must return an error.
  auto r = inspect_path(fifo);
  EXPECT_FALSE(r.ok());
}

// A named pipe, a socket or a device chosen as the archive is refused by what it is, before anything is
// read from it: a read could wait for a writer for ever, or never end. The bytes written into the pipe
// beforehand are still in it afterwards.
TEST(Inspect, WhatIsNotARegularFileIsRefusedUnread) {
  TempDir dir;
  const fs::path fifo = dir / "pipe.kzqz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader of our own keeps what is written in the pipe; the writer is gone, so a read of it ends.
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  // Opening write-only with O_NONBLOCK fails with ENXIO unless a reader is already open, which is
  // why keep is opened first.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // These four bytes are the probe: if any call below reads from the pipe, the read at the end
  // finds fewer.
  ASSERT_EQ(::write(writer, "KZQZ", 4), 4);
  ::close(writer);

  const fs::path socket_path = dir / "socket.zip";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array, so a long temp path is stopped here before strcpy could run past
  // it.
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  // bind creates the socket file at socket_path, which is the file the calls below meet.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    fs::path archive;
    std::string message;
  };
  std::vector<Case> cases = {
      {fifo, fifo.string() + " is a named pipe, not an archive."},
      {socket_path, socket_path.string() + " is a socket, not an archive."},
  };
  // /dev/null is added only where it exists.
  if (fs::exists("/dev/null")) cases.push_back({"/dev/null", "/dev/null is a device, not an archive."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.string());
    auto info = inspect_path(c.archive);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message, c.message);
    kzq::Control control;
    // All three entry points must refuse with the same sentence as inspect_path.
    auto opened = open_archive(c.archive, dir / "out", {}, ConflictPolicy::Refuse, control);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.message);
    // The 64-character expected value plays no part; only the refusal sentence is checked.
    auto checked = check_fingerprint(c.archive, std::string(64, '0'));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, c.message);
  }
  char left[8] = {};
  // Four bytes left means nothing above consumed any; the writer is closed, so this read returns
  // instead of waiting.
  EXPECT_EQ(::read(keep, left, sizeof(left)), 4);
  EXPECT_EQ(std::string(left, 4), "KZQZ");
  // The refused open must not have created its output folder.
  EXPECT_FALSE(fs::exists(dir / "out"));
  ::close(keep);
  ::close(sock);
}

// A folder named as an archive: its path and what it is, not a failed read.
TEST(Inspect, AFolderIsNotAnArchive) {
  TempDir dir;
  // A directory with an archive's name, so the extension alone cannot decide.
  fs::create_directory(dir / "photos.zip");
  // Tried with and without a trailing slash; the message echoes the path as given, slash included.
  for (const fs::path& path : {dir / "photos.zip", fs::path((dir / "photos.zip").string() + "/")}) {
    SCOPED_TRACE(path.string());
    expect_inspect(path, {false, {}, {FailureKind::Other, path.string() + " is a folder, not an archive."}});
  }
}

// "Does not exist" is said only when nothing is there (or a folder on the way is not one); an archive
// that is there but cannot be opened is described as what stops it, by inspect and by the open alike.
// Permissions do not bind root, so those cases run as an unprivileged user.
TEST(Inspect, AnArchiveThatCannotBeOpenedIsDescribedAsWhatStopsIt) {
  TempDir t;
  // Two bytes that start like a zip; only the permissions set below keep them from being read.
  write_file(t / "locked.zip", "PK");
  fs::create_directory(t / "closed");
  write_file(t / "closed" / "inner.zip", "PK");
  write_file(t / "file", "x");
  // A link named loop.zip pointing at itself, so resolving it fails with ELOOP.
  fs::create_symlink("loop.zip", t / "loop.zip");
  // The OS-error sentence: the path, strerror's text for the code, then the code as a number.
  const auto os_text = [](const fs::path& archive, int code) {
    return "A file could not be read or written: " + archive.string() + ": " + std::string(std::strerror(code)) +
           " (os error " + std::to_string(code) + ").";
  };
  struct Case {
    std::string what;
    fs::path archive;
    bool unprivileged;
    std::string message;
  };
  // A regular file used as a folder on the way still counts as does not exist, while the loop and
  // permission cases report the OS error.
  const Case cases[] = {
      {"nothing there", t / "missing.zip", false, (t / "missing.zip").string() + " does not exist."},
      {"a file on the way", t / "file" / "a.zip", false, (t / "file" / "a.zip").string() + " does not exist."},
      {"a loop of links", t / "loop.zip", false, os_text(t / "loop.zip", ELOOP)},
      {"no permission to read", t / "locked.zip", true, os_text(t / "locked.zip", EACCES)},
      {"a folder without search permission", t / "closed" / "inner.zip", true,
       os_text(t / "closed" / "inner.zip", EACCES)},
  };
  // Joins inspect's and open's results with a bar, so one comparison checks that both give the
  // same sentence.
  const auto answers = [](const fs::path& archive) {
    std::string out;
    auto info = inspect_path(archive);
    out += info ? "inspected" : info.error().message;
    kzq::Control control;
    auto opened = open_archive(archive, archive.parent_path() / "out", {}, ConflictPolicy::Refuse, control);
    out += "|";
    out += opened ? "opened" : opened.error().message;
    return out;
  };
  const auto user = testing_support::unprivileged_user();
  if (user) {
    // The tree is handed to the unprivileged user before its permissions are removed; these
    // changes happen only when such a user exists.
    testing_support::hand_over(t.path(), *user);
    fs::permissions(t / "locked.zip", fs::perms::none);
    // Read and write but no execute: closed cannot be searched, so inner.zip cannot be reached
    // though it exists.
    fs::permissions(t / "closed", fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Permission cases are skipped when there is no user to run them as, since root reads past
    // permissions.
    if (c.unprivileged && !user) continue;
    const std::string got =
        c.unprivileged ? testing_support::run_as(*user, [&] { return answers(c.archive); }) : answers(c.archive);
    EXPECT_EQ(got, c.message + "|" + c.message);
  }
  // No case, privileged or not, may have created the out folder.
  EXPECT_FALSE(fs::exists(t / "out"));
  // The skip comes last, so the cases that need no user have already run and counted.
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
}
