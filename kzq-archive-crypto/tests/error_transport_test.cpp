/*
 * Tests ArchiveError's kind numbers, messages and debug forms, and the way an ArchiveError travels
 * inside an IoError and back. into_io_error packs it; error_from_io looks for it through nested
 * inner IoErrors and through ErrorObject source chains, up to a depth limit, and otherwise yields
 * the Io case. Wrapper and nest_io build chains of a chosen depth.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "kzq/archive_error.hpp"

using namespace kzq;

namespace {

// An error object of a foreign type that names a source.
class Wrapper final : public ErrorObject {
 public:
  // A foreign error object that owns its source, so the ArchiveError can sit behind a link that is
  // not an IoError.
  explicit Wrapper(std::unique_ptr<ErrorObject> src) : src_(std::move(src)) {}
  std::string display() const override { return "wrapper"; }
  const ErrorObject* source() const override { return src_.get(); }

 private:
  std::unique_ptr<ErrorObject> src_;
};

IoError nest_io(IoError e, int levels) {
  // Each level makes the previous error the inner of an Other IoError. With 0 levels e is returned
  // as it is.
  for (int i = 0; i < levels; ++i) e = IoError::with_inner(IoKind::Other, std::make_unique<IoError>(std::move(e)));
  return e;
}

}  // namespace

TEST(ArchiveError, MessagesAndDebugForms) {
  struct Case {
    ArchiveError error;
    int number;
    const char* message;
    const char* debug;
  };
  Case cases[] = {
      {ArchiveError::wrong_passphrase(), 0, "the passphrase does not open this file", "WrongPassphrase"},
      {ArchiveError::damaged("a chunk failed authentication"), 1,
       "the file is damaged or incomplete: a chunk failed authentication",
       "Damaged(\"a chunk failed authentication\")"},
      {ArchiveError::wrong_passphrase_or_damaged(), 2, "the passphrase is wrong, or the file is damaged",
       "WrongPassphraseOrDamaged"},
      {ArchiveError::unsupported("not a KZQ1 file"), 3, "unsupported: not a KZQ1 file",
       "Unsupported(\"not a KZQ1 file\")"},
      {ArchiveError::invalid_input("an earlier write failed"), 4, "invalid input: an earlier write failed",
       "InvalidInput(\"an earlier write failed\")"},
      {ArchiveError::cancelled(), 5, "cancelled", "Cancelled"},
      {ArchiveError::io(IoError::from_kind(IoKind::UnexpectedEof)), 6, "i/o error: unexpected end of file",
       "Io(Kind(UnexpectedEof))"},
  };
  for (auto& c : cases) {
    // The table's order matches the kind numbers 0 to 6. Only the Io case, number 6, has a source:
    // its IoError.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.number);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.variant_name(), c.debug);
    EXPECT_EQ(c.error.source() != nullptr, c.number == 6);
  }
}

TEST(ArchiveError, OsErrorText) {
  auto e = ArchiveError::io(IoError::from_os(ENOENT));
  EXPECT_EQ(e.message(), "i/o error: No such file or directory (os error 2)");
  // The errno is mapped to a kind: ENOENT gives NotFound.
  EXPECT_EQ(e.io_error().kind(), IoKind::NotFound);
}

TEST(ErrorTransport, Table) {
  struct Case {
    const char* name;
    IoError input;
    const char* expect_debug;
  };
  auto damaged = [] { return ArchiveError::damaged("a chunk failed authentication"); };
  std::vector<Case> cases;
  cases.push_back({"packed and back", into_io_error(damaged()), "Damaged(\"a chunk failed authentication\")"});
  cases.push_back(
      {"inside a nested io error", nest_io(into_io_error(damaged()), 1), "Damaged(\"a chunk failed authentication\")"});
  cases.push_back(
      {"through a source chain",
       IoError::with_inner(IoKind::Other, std::make_unique<Wrapper>(std::make_unique<ArchiveError>(damaged()))),
       "Damaged(\"a chunk failed authentication\")"});
  cases.push_back(
      {"eight levels deep is still found", nest_io(into_io_error(ArchiveError::cancelled()), 8), "Cancelled"});
  // With no ArchiveError inside, the IoError becomes the Io case. Its debug form shows the code,
  // the kind and the OS message.
  cases.push_back({"os code only", IoError::from_os(EACCES),
                   "Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })"});
  cases.push_back({"fixed message", IoError::fixed(IoKind::InvalidData, "bad"),
                   "Io(Error { kind: InvalidData, message: \"bad\" })"});
  for (auto& c : cases) {
    EXPECT_EQ(error_from_io(std::move(c.input)).variant_name(), c.expect_debug) << c.name;
  }
}

TEST(ErrorTransport, TenLevelsDeepComesOutAsIo) {
  // Nine nest levels above the packed error make ten levels, so the search gives up and the result
  // is the outer Io case.
  auto e = error_from_io(nest_io(into_io_error(ArchiveError::cancelled()), 9));
  EXPECT_TRUE(e.is(ArchiveError::Case::Io));
  // A source chain counts towards the same depth.
  std::unique_ptr<ErrorObject> chain = std::make_unique<ArchiveError>(ArchiveError::cancelled());
  // Ten wrappers plus the outer IoError pass the same limit, so source links count like inner
  // links.
  for (int i = 0; i < 10; ++i) chain = std::make_unique<Wrapper>(std::move(chain));
  EXPECT_TRUE(error_from_io(IoError::with_inner(IoKind::Other, std::move(chain))).is(ArchiveError::Case::Io));
}

TEST(ErrorTransport, IoCaseIsNotWrappedTwice) {
  IoError original = IoError::from_os(ENOSPC);
  IoError packed = into_io_error(ArchiveError::io(std::move(original)));
  // Packing an Io case gives back its own IoError, so the OS code is kept and there is no inner
  // error to unwrap.
  EXPECT_EQ(packed.os_code(), ENOSPC);
  EXPECT_EQ(packed.inner(), nullptr);
  auto back = error_from_io(std::move(packed));
  ASSERT_TRUE(back.is(ArchiveError::Case::Io));
  EXPECT_EQ(back.io_error().os_code(), ENOSPC);
}

TEST(ErrorTransport, CarriedIoCaseComesBackAsTextCopy) {
  auto carried = ArchiveError::io(IoError::from_os(ENOSPC));
  IoError packed = IoError::with_inner(IoKind::Other, std::make_unique<ArchiveError>(std::move(carried)));
  auto back = error_from_io(std::move(packed));
  // When an Io-case ArchiveError is carried as the inner error of another IoError, it comes back
  // as a copy: the kind and text survive, but os_code is -1, so the original code is lost.
  ASSERT_TRUE(back.is(ArchiveError::Case::Io));
  EXPECT_EQ(back.io_error().kind(), IoKind::StorageFull);
  EXPECT_EQ(back.io_error().display(), "No space left on device (os error 28)");
  EXPECT_EQ(back.io_error().os_code(), -1);
}
