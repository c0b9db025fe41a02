/*
 * Turns archive and I/O errors into a FailureKind and a sentence for the user. describe_error and
 * describe_io_error route I/O errors through kzq::error_from_io first, so that an archive error
 * carried inside one is described by its own case. describe_io_error_at names the path only when
 * the error stays a plain I/O error. failure_kind_name maps each kind to a fixed string.
 */
#include "ops/failure.hpp"

#include <utility>

#include "kzq/utf8.hpp"

namespace ops {

using kzq::display_path;

using kzq::ArchiveError;

// A value outside the listed enumerators falls past the switch to "other".
const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::WrongPassphrase: return "wrongPassphrase";
    case FailureKind::Damaged: return "damaged";
    case FailureKind::Unsupported: return "unsupported";
    case FailureKind::Exists: return "exists";
    case FailureKind::Cancelled: return "cancelled";
    case FailureKind::WrongFile: return "wrongFile";
    case FailureKind::Other: return "other";
  }
  return "other";
}

namespace {

CommandError io_sentence(const kzq::IoError& error) {
  return {FailureKind::Other, "A file could not be read or written: " + error.display() + "."};
}

// The Io case here is one that error_from_io has already searched: its I/O error carries no archive
// error, so it is described as it stands.
CommandError sentence_for(const ArchiveError& error) {
  switch (error.kind()) {
    case ArchiveError::Case::WrongPassphrase:
      return {FailureKind::WrongPassphrase, "The passphrase does not open this file. Check it and try again."};
    case ArchiveError::Case::Damaged:
      return {FailureKind::Damaged, "The file is damaged, incomplete or has been changed (" + error.text() +
                                        "). Ask the sender for a new copy."};
    case ArchiveError::Case::WrongPassphraseOrDamaged:
      // The passphrase is the likelier mistake and the one the user can fix, so it comes first.
      return {FailureKind::WrongPassphrase,
              "The passphrase does not open this file, or the file is damaged. Check the passphrase first; "
              "if it is right, ask the sender for a new copy."};
    case ArchiveError::Case::Unsupported:
      return {FailureKind::Unsupported,
              "This is not something this app can encrypt or extract (" + error.text() + ")."};
    case ArchiveError::Case::InvalidInput: return {FailureKind::Other, error.text() + "."};
    case ArchiveError::Case::Cancelled: return {FailureKind::Cancelled, "Cancelled. Nothing was written."};
    case ArchiveError::Case::Io: return io_sentence(error.io_error());
  }
  // Reached only by a case value the switch does not list.
  return {FailureKind::Other, error.message() + "."};
}

}  // namespace

CommandError describe_error(ArchiveError error) {
  // An Io error goes through error_from_io, so an archive error wrapped inside it gets its own
  // sentence rather than an I/O one.
  if (error.is(ArchiveError::Case::Io)) return describe_io_error(std::move(error).take_io_error());
  return sentence_for(error);
}

CommandError describe_io_error(kzq::IoError error) { return sentence_for(kzq::error_from_io(std::move(error))); }

CommandError describe_io_error_at(const std::filesystem::path& path, kzq::IoError error) {
  ArchiveError described = kzq::error_from_io(std::move(error));
  // An archive error found inside is described on its own, without the path.
  if (!described.is(ArchiveError::Case::Io)) return sentence_for(described);
  // Only a plain I/O error names the path, e.g. "…: /tmp/a.zip: …".
  return {FailureKind::Other,
          "A file could not be read or written: " + display_path(path) + ": " + described.io_error().display() + "."};
}

}  // namespace ops
