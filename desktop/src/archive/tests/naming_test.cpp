/*
 * Tests archive_path_for, which picks where a new archive goes from the chosen inputs and whether
 * it is a zip, and unique_path, which adds a counter to a name already taken. Each test builds
 * files, folders and links in a TempDir and walks a table of inputs to the exact expected path or
 * error sentence. RelativeInputs moves the working folder with InFolder, so relative inputs give
 * relative results.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ops/naming.hpp"
#include "test_support.hpp"

using namespace ops;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Shared sentence for an input whose name cannot serve, such as /, . or .., and for several inputs
// when the first one's folder gives no name.
const std::string kNoName = "Name the archive: there is no file or folder name to name it after.";

// Runs the test body in another working folder and goes back afterwards.
class InFolder {
 public:
  // Saves the current folder before switching, and the destructor switches back, so later tests
  // keep their working folder even when an assertion ends this one early.
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST(ArchivePathFor, Table) {
  TempDir tmp;
  const fs::path d = tmp.path();
  fs::create_directory(d / "photos");
  fs::create_directory(d / "photos.2024");
  fs::create_directory(d / ".config");
  fs::create_directory(d / "sub");
  fs::create_directory(d / "\xFF\xFE");
  write_file(d / "report.pdf", "x");
  write_file(d / "report.final.pdf", "x");
  write_file(d / ".profile", "x");
  write_file(d / "a.", "x");
  // link.d points at photos and lnk at sub, while dangling.txt points nowhere and loop points at
  // itself.
  fs::create_directory_symlink("photos", d / "link.d");
  fs::create_symlink("nowhere", d / "dangling.txt");
  fs::create_directory_symlink("sub", d / "lnk");
  fs::create_symlink("loop", d / "loop");
  const std::string p = d.string();
  // Resolving a path through loop fails with ELOOP; the expected text writes the code out as 40,
  // its value on Linux.
  const std::string loop_text = "A file could not be read or written: " + (d / "loop" / "x").string() + ": " +
                                std::string(std::strerror(ELOOP)) + " (os error 40).";

  struct Case {
    std::vector<fs::path> inputs;
    bool zip;
    std::string result;  // the path, or the error sentence when `fails`
    bool fails = false;
  };
  // Only the last extension is dropped: report.final.pdf gives report.final and a. loses its lone
  // dot, while .profile and .config keep the leading dot as part of the name.
  const Case cases[] = {
      {{d / "photos"}, false, p + "/photos.kzqz"},
      {{d / "report.pdf"}, true, p + "/report.zip"},
      // A trailing slash (as tab completion leaves it) names the folder, beside it, not inside it.
      {{p + "/photos/"}, false, p + "/photos.kzqz"},
      {{p + "//photos//"}, false, p + "/photos.kzqz"},
      {{p + "/photos/."}, false, p + "/photos.kzqz"},
      {{d / "report.final.pdf"}, false, p + "/report.final.kzqz"},
      {{d / ".profile"}, false, p + "/.profile.kzqz"},
      {{d / ".config"}, true, p + "/.config.zip"},
      {{d / "photos.2024"}, false, p + "/photos.2024.kzqz"},
      {{d / "a."}, false, p + "/a.kzqz"},
      {{d / "\xFF\xFE"}, false, p + "/\xFF\xFE.kzqz"},  // the name's bytes as the file system gave them
      // A link is named like a file, whatever it points at, and even when it points nowhere.
      {{d / "link.d"}, false, p + "/link.kzqz"},
      {{d / "dangling.txt"}, false, p + "/dangling.kzqz"},
      // Several inputs: the folder holding the first names the archive; the others do not count.
      {{d / "sub" / "a.txt", "/elsewhere/b.txt"}, false, p + "/sub/sub.kzqz"},
      {{d / "photos", d / "report.pdf"}, true, p + "/" + d.filename().string() + ".zip"},
      {{d / "lnk" / "a.txt", d / "b"}, false, p + "/lnk/sub.kzqz"},  // resolved for its name only
      {{d / "missing" / "a.txt", d / "b"}, false, kNoName, true},
      {{"/a", "/b"}, false, kNoName, true},
      {{}, false, "Choose at least one file or folder to encrypt.", true},
      {{"/"}, false, kNoName, true},
      {{d / "sub" / ".."}, false, kNoName, true},
      {{d / "missing.txt"}, false, p + "/missing.txt does not exist.", true},
      {{d / "\xFF.txt"}, false, p + "/\xEF\xBF\xBD.txt does not exist.", true},
      {{d / "report.pdf" / "x"}, false, p + "/report.pdf/x does not exist.", true},
      {{d / "loop" / "x"}, false, loop_text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs.empty() ? "(none)" : c.inputs.front().string());
    auto r = archive_path_for(c.inputs, c.zip);
    // Every failure here is FailureKind::Other. With several inputs, a missing first folder gives
    // kNoName rather than does not exist; a single missing input is named, with an invalid byte
    // shown as the UTF-8 replacement character.
    if (c.fails) {
      // r.value() is evaluated only when the assertion fails, that is when r unexpectedly holds a
      // path, to show it.
      ASSERT_FALSE(r) << r.value();
      EXPECT_EQ(r.error().kind, FailureKind::Other);
      EXPECT_EQ(r.error().message, c.result);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->string(), c.result);
    }
  }
}

TEST(ArchivePathFor, RelativeInputs) {
  TempDir tmp;
  fs::create_directory(tmp / "photos");
  write_file(tmp / "notes.txt", "x");
  // From here until the test ends, relative inputs resolve against tmp.
  InFolder in(tmp.path());
  // Several inputs are named after the working folder, so the expected name comes from that folder
  // as resolved.
  const std::string here = fs::canonical(tmp.path()).filename().string();
  struct Case {
    std::vector<fs::path> inputs;
    std::string result;  // the path, or the error sentence when `fails`
    bool fails = false;
  };
  // Results stay relative, with ./ for the working folder, and photos/notes is reported as given,
  // not made absolute.
  const Case cases[] = {
      {{"notes.txt"}, "./notes.kzqz"},
      {{"photos/"}, "./photos.kzqz"},
      {{"./photos"}, "./photos.kzqz"},
      {{"photos/notes"}, "photos/notes does not exist.", true},
      {{"notes.txt", "photos"}, "./" + here + ".kzqz"},
      {{"."}, kNoName, true},
      {{".."}, kNoName, true},
      {{"missing.txt"}, "missing.txt does not exist.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs.front().string());
    auto r = archive_path_for(c.inputs, false);
    if (c.fails) {
      ASSERT_FALSE(r) << r.value();
      EXPECT_EQ(r.error().message, c.result);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->string(), c.result);
    }
  }
}

TEST(UniquePath, Table) {
  TempDir tmp;
  const fs::path d = tmp.path();
  const std::string p = d.string();
  write_file(d / "report.kzqz", "x");
  write_file(d / "report (2).kzqz", "x");
  fs::create_directory(d / "photos");
  write_file(d / "a.tar.gz", "x");
  fs::create_symlink("nowhere", d / "dangling.kzqz");
  write_file(d / ".profile", "x");
  write_file(d / "a.", "x");
  write_file(d / "\xFF.kzqz", "x");
  // report (2) exists too, so the counter goes to 3. A missing parent folder is no conflict, so
  // that path is kept. The counter goes before the last extension only, or after a name that
  // begins with a dot, and a trailing slash is dropped from the result.
  const std::pair<fs::path, std::string> cases[] = {
      {d / "free.kzqz", p + "/free.kzqz"},
      {d / "missing" / "free.kzqz", p + "/missing/free.kzqz"},
      {d / "report.kzqz", p + "/report (3).kzqz"},
      {d / "photos", p + "/photos (2)"},
      {p + "/photos/", p + "/photos (2)"},
      {d / "a.tar.gz", p + "/a.tar (2).gz"},
      {d / "dangling.kzqz", p + "/dangling (2).kzqz"},  // a dangling link is something that exists
      {d / ".profile", p + "/.profile (2)"},
      {d / "a.", p + "/a (2)."},
      {d / "\xFF.kzqz", p + "/\xEF\xBF\xBD (2).kzqz"},  // the new name is made as text
  };
  // The input path is streamed after a failure to show which case failed.
  for (const auto& [in, out] : cases) EXPECT_EQ(unique_path(in).string(), out) << in;
}
