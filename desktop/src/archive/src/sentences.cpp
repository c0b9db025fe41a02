/*
 * Builds the sentences shown to the user when an archive command fails. Each one is a CommandError
 * that pairs a FailureKind with text, and any path in it goes through display_path. Most carry
 * FailureKind::Other. Only the fingerprint mismatch (WrongFile), the unrecognised format
 * (Unsupported) and the existing path (Exists) carry their own kinds, which callers can tell apart
 * from the rest. describe_path_error turns a missing path into the plain "does not exist" sentence
 * and leaves other I/O errors to describe_io_error_at.
 */
#include "ops/sentences.hpp"

#include <string>
#include <utility>

#include "kzq/utf8.hpp"
#include "ops/size_text.hpp"

namespace ops {

using kzq::display_path;

CommandError no_inputs() { return {FailureKind::Other, "Choose at least one file or folder to encrypt."}; }

CommandError does_not_exist(const fs::path& path) {
  return {FailureKind::Other, display_path(path) + " does not exist."};
}

// NotADirectory is treated like NotFound, so a path that runs through a file where a folder should
// be is reported simply as not existing.
CommandError describe_path_error(const fs::path& path, kzq::IoError error) {
  if (error.kind() == kzq::IoKind::NotFound || error.kind() == kzq::IoKind::NotADirectory) {
    return does_not_exist(path);
  }
  // Every other kind keeps its own description, and the error is moved in so its details stay with
  // it.
  return describe_io_error_at(path, std::move(error));
}

CommandError no_name_for_archive() {
  return {FailureKind::Other, "Name the archive: there is no file or folder name to name it after."};
}

CommandError wrong_file() {
  return {FailureKind::WrongFile,
          "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was "
          "extracted. Ask the sender for the file again."};
}

CommandError not_an_archive() {
  return {FailureKind::Unsupported, "This is not an archive this app can open (it is neither a .kzqz file nor a zip)."};
}

CommandError output_is_folder(const fs::path& output) {
  return {FailureKind::Other, display_path(output) + " is a folder. Name the archive file instead."};
}

CommandError output_is_input(const fs::path& output) {
  return {FailureKind::Other,
          display_path(output) + " is one of the files to encrypt. Choose another name for the archive."};
}

CommandError output_written_as_folder(const fs::path& output) {
  return {FailureKind::Other, display_path(output) + " is written as a folder. Name the archive file instead."};
}

// The text of what is spliced in right after "is", so it has to read as a noun phrase. For
// example, "a folder" gives "X already exists and is a folder, which an archive never replaces."
CommandError output_not_a_file(const fs::path& output, std::string_view what) {
  return {FailureKind::Other, display_path(output) + " already exists and is " + std::string(what) +
                                  ", which an archive never replaces. Choose another name or folder."};
}

// The limit is a byte count, printed in decimal with no unit conversion.
CommandError output_name_too_long(const fs::path& output, size_t limit) {
  return {FailureKind::Other, "The name of " + display_path(output) +
                                  " is too long: its folder takes names of at most " + std::to_string(limit) +
                                  " bytes. Choose a shorter name."};
}

// Unlike the other output problems, this one carries FailureKind::Exists.
CommandError already_exists(const fs::path& path) {
  return {FailureKind::Exists, display_path(path) + " already exists. Choose another name or folder."};
}

CommandError folder_does_not_exist(const fs::path& folder) {
  return {FailureKind::Other, "The folder " + display_path(folder) + " does not exist."};
}

CommandError archive_inside_input() {
  return {FailureKind::Other, "The archive cannot be saved inside a folder it encrypts. Choose another place."};
}

CommandError output_has_no_name() { return {FailureKind::Other, "Name the archive file."}; }

// Both counts go through size_for_people, so 2048 bytes reads "2.0 KiB" and anything under 1024
// reads "N bytes".
CommandError not_enough_room(uint64_t needed, uint64_t available, const fs::path& destination) {
  return {FailureKind::Other, "There is not enough room to extract this. It needs " + size_for_people(needed) +
                                  " and " + size_for_people(available) + " is free in " + display_path(destination) +
                                  ". Nothing was written. Choose another folder."};
}

CommandError folder_not_archive(const fs::path& path) {
  return {FailureKind::Other, display_path(path) + " is a folder, not an archive."};
}

CommandError not_a_folder(const fs::path& path) {
  return {FailureKind::Other, display_path(path) + " is a file, not a folder."};
}

// This is used when the target is the archive itself. The next sentence differs only in saying the
// target holds the archive.
CommandError replace_would_remove_archive(const fs::path& target) {
  return {FailureKind::Other, display_path(target) +
                                  " is the archive being extracted, so it cannot be replaced. Nothing was moved. "
                                  "Extract it into another folder."};
}

CommandError replace_would_remove_archive_folder(const fs::path& target) {
  return {FailureKind::Other, display_path(target) +
                                  " holds the archive being extracted, so it cannot be replaced. Nothing was "
                                  "moved. Extract it into another folder."};
}

}  // namespace ops
