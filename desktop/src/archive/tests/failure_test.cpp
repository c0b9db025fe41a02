/*
 * Tests describe_error and describe_io_error, which turn archive and I/O errors into a FailureKind
 * and a user-facing message, and checks that each kind keeps its numeric value and name. Archive
 * errors carried inside I/O errors, once or nested, are reported by the carried kind and its
 * message rather than as a plain I/O failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "ops/failure.hpp"

using namespace ops;
using kzq::ArchiveError;
using kzq::IoError;
using kzq::IoKind;

TEST(FailureKind, ValuesAndNamesAreFixed) {
  const std::pair<FailureKind, const char*> kinds[] = {
      {FailureKind::WrongPassphrase, "wrongPassphrase"},
      {FailureKind::Damaged, "damaged"},
      {FailureKind::Unsupported, "unsupported"},
      {FailureKind::Exists, "exists"},
      {FailureKind::Cancelled, "cancelled"},
      {FailureKind::WrongFile, "wrongFile"},
      {FailureKind::Other, "other"},
  };
  for (size_t i = 0; i < std::size(kinds); ++i) {
    // Each kind's number must equal its place in this list, so reordering or inserting into the
    // enum fails here.
    EXPECT_EQ(static_cast<size_t>(kinds[i].first), i);
    // Names are the camel-case strings listed, not the enum spellings.
    EXPECT_STREQ(failure_kind_name(kinds[i].first), kinds[i].second);
  }
}

TEST(DescribeError, EveryCaseAndCarriedErrors) {
  // Builds the expected OS text from strerror with its number, so the case holds whatever wording
  // the platform gives EACCES.
  const std::string denied = std::string(std::strerror(EACCES)) + " (os error " + std::to_string(EACCES) + ")";
  struct Case {
    const char* name;
    std::function<CommandError()> describe;
    FailureKind kind;
    std::string message;
  };
  // Each case pairs a call with its kind and exact message; the wrong-passphrase-or-damaged error
  // is reported as WrongPassphrase, and invalid input gets only a closing period, not a capital.
  const Case cases[] = {
      {"wrong passphrase", [] { return describe_error(ArchiveError::wrong_passphrase()); },
       FailureKind::WrongPassphrase, "The passphrase does not open this file. Check it and try again."},
      {"damaged", [] { return describe_error(ArchiveError::damaged("the final chunk is empty")); },
       FailureKind::Damaged,
       "The file is damaged, incomplete or has been changed (the final chunk is empty). Ask the sender for a "
       "new copy."},
      {"wrong passphrase or damaged", [] { return describe_error(ArchiveError::wrong_passphrase_or_damaged()); },
       FailureKind::WrongPassphrase,
       "The passphrase does not open this file, or the file is damaged. Check the passphrase first; if it is "
       "right, ask the sender for a new copy."},
      {"unsupported", [] { return describe_error(ArchiveError::unsupported("not a KZQ1 file")); },
       FailureKind::Unsupported, "This is not something this app can encrypt or extract (not a KZQ1 file)."},
      {"invalid input keeps its lower-case start",
       [] { return describe_error(ArchiveError::invalid_input("the passphrase is empty")); }, FailureKind::Other,
       "the passphrase is empty."},
      {"cancelled", [] { return describe_error(ArchiveError::cancelled()); }, FailureKind::Cancelled,
       "Cancelled. Nothing was written."},
      {"operating-system error", [] { return describe_io_error(IoError::from_os(EACCES)); }, FailureKind::Other,
       "A file could not be read or written: " + denied + "."},
      {"operating-system error inside an archive error",
       [] { return describe_error(ArchiveError::io(IoError::from_os(EACCES))); }, FailureKind::Other,
       "A file could not be read or written: " + denied + "."},
      {"I/O error with its own text",
       [] { return describe_io_error(IoError::fixed(IoKind::UnexpectedEof, "failed to fill whole buffer")); },
       FailureKind::Other, "A file could not be read or written: failed to fill whole buffer."},
      {"I/O error of a kind alone", [] { return describe_io_error(IoError::from_kind(IoKind::UnexpectedEof)); },
       FailureKind::Other, "A file could not be read or written: unexpected end of file."},
      {"cancelled raised inside a reader",
       [] { return describe_io_error(kzq::into_io_error(ArchiveError::cancelled())); }, FailureKind::Cancelled,
       "Cancelled. Nothing was written."},
      {"damaged carried inside an archive error's I/O error",
       [] {
         // A damaged error turned into an I/O error and wrapped back into an archive error still
         // reports Damaged with its detail.
         return describe_error(ArchiveError::io(kzq::into_io_error(ArchiveError::damaged("the header is cut short"))));
       },
       FailureKind::Damaged,
       "The file is damaged, incomplete or has been changed (the header is cut short). Ask the sender for a "
       "new copy."},
      {"wrong passphrase nested two I/O errors deep",
       [] {
         auto inner = std::make_unique<IoError>(kzq::into_io_error(ArchiveError::wrong_passphrase()));
         // The wrong passphrase sits inside an I/O error held as the inner error of another, of
         // kind Other; it must still be found.
         return describe_io_error(IoError::with_inner(IoKind::Other, std::move(inner)));
       },
       FailureKind::WrongPassphrase, "The passphrase does not open this file. Check it and try again."},
  };
  for (const auto& c : cases) {
    // Names the failing case in the assertion output.
    SCOPED_TRACE(c.name);
    CommandError e = c.describe();
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
  }
}
