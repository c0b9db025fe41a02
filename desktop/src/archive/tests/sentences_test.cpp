/*
 * Checks that each sentence builder gives the expected failure kind and exact message text. The
 * cases cover a missing path, the OS errors ENOENT, ENOTDIR and ELOOP, a cancelled archive error,
 * and name, output and room checks. They also cover a name whose bytes are not UTF-8. Each builder
 * runs while the table is built, and the loop then compares the two fields one by one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "ops/sentences.hpp"

using namespace ops;

TEST(Sentences, FixedTexts) {
  const uint64_t GiB = 1ull << 30, MiB = 1ull << 20;
  // The expected ELOOP text is built from the C library's own strerror, so it matches on any
  // locale or libc wording; only the " (os error 40)" suffix is fixed here.
  const std::string eloop = std::string(std::strerror(ELOOP)) + " (os error 40)";
  // Each pair is the builder's result first and the expected CommandError second.
  const std::pair<CommandError, CommandError> cases[] = {
      {no_inputs(), {FailureKind::Other, "Choose at least one file or folder to encrypt."}},
      {does_not_exist("/data/a.txt"), {FailureKind::Other, "/data/a.txt does not exist."}},
      {describe_path_error("/d/a", kzq::IoError::from_os(ENOENT)), {FailureKind::Other, "/d/a does not exist."}},
      {describe_path_error("/d/a", kzq::IoError::from_os(ENOTDIR)), {FailureKind::Other, "/d/a does not exist."}},
      {describe_path_error("/d/a", kzq::IoError::from_os(ELOOP)),
       {FailureKind::Other, "A file could not be read or written: /d/a: " + eloop + "."}},
      {describe_path_error("/d/a", kzq::into_io_error(kzq::ArchiveError::cancelled())),
       {FailureKind::Cancelled, "Cancelled. Nothing was written."}},
      {no_name_for_archive(),
       {FailureKind::Other, "Name the archive: there is no file or folder name to name it after."}},
      {wrong_file(),
       {FailureKind::WrongFile,
        "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was "
        "extracted. Ask the sender for the file again."}},
      {not_an_archive(),
       {FailureKind::Unsupported, "This is not an archive this app can open (it is neither a .kzqz file nor a zip)."}},
      {output_is_folder("out"), {FailureKind::Other, "out is a folder. Name the archive file instead."}},
      {already_exists("out.kzqz"), {FailureKind::Exists, "out.kzqz already exists. Choose another name or folder."}},
      {output_written_as_folder("out/"),
       {FailureKind::Other, "out/ is written as a folder. Name the archive file instead."}},
      {output_not_a_file("/dev/null", "a device"),
       {FailureKind::Other,
        "/dev/null already exists and is a device, which an archive never replaces. Choose another name or folder."}},
      {output_name_too_long("d/x.kzqz", 255),
       {FailureKind::Other,
        "The name of d/x.kzqz is too long: its folder takes names of at most 255 bytes. Choose a shorter name."}},
      {folder_does_not_exist("/nope"), {FailureKind::Other, "The folder /nope does not exist."}},
      {archive_inside_input(),
       {FailureKind::Other, "The archive cannot be saved inside a folder it encrypts. Choose another place."}},
      {output_has_no_name(), {FailureKind::Other, "Name the archive file."}},
      {not_enough_room(GiB + 16 * MiB, GiB, "/mnt/usb"),
       {FailureKind::Other,
        "There is not enough room to extract this. It needs 1.0 GiB and 1.0 GiB is free in /mnt/usb. Nothing was "
        "written. Choose another folder."}},
      {not_a_folder("/d/report.pdf"), {FailureKind::Other, "/d/report.pdf is a file, not a folder."}},
      {does_not_exist("/d/\xFF.txt"), {FailureKind::Other, "/d/\xEF\xBF\xBD.txt does not exist."}},
  };
  // Kind and message are checked separately, so a case with the right text but the wrong kind
  // still fails.
  for (const auto& [got, want] : cases) {
    // The expected message is streamed after a kind mismatch so the failure names which case it
    // was.
    EXPECT_EQ(got.kind, want.kind) << want.message;
    EXPECT_EQ(got.message, want.message);
  }
}
