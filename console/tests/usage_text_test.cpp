/*
 * Pins the command line's help text, as usage_text() returns it, to an exact string, so any change
 * to its wording, spacing, line count or byte length fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/command_line.hpp"

using kzq::cli::usage_text;

TEST(UsageText, IsExactlyTheHelpText) {
  // The raw string keeps the indentation and blank lines exactly as they appear, and it ends right
  // after the exit-code line, with no line ending of its own.
  const std::string expected =
      R"(Usage:
  kzq-zip encrypt <files or folders...> [-o <archive>] [--zip] [--passphrase-stdin] [--force]
  kzq-zip extract <archive> [-o <folder>] [--passphrase-stdin] [--force]
  kzq-zip inspect <archive>

encrypt     Encrypts files and folders into one archive (default: <name>.kzqz beside the input).
            A passphrase is generated and shown once, unless --passphrase-stdin gives one.
            --zip writes a standard AES-256 zip that 7-Zip, WinRAR and Keka open.
extract     Decrypts an archive into a folder (default: the folder the archive is in).
            A zip with nothing encrypted extracts without asking for a passphrase. A ZipCrypto zip
            is extracted with a warning that its encryption is weak; none is ever written.
inspect     Says which format an archive is and whether this app opens it. No passphrase needed.

--force             Replace an archive, file or folder that is already there.
--passphrase-stdin  Read the passphrase from the first line of standard input.

Exit codes: 0 ok, 2 wrong passphrase, 3 damaged or incomplete, 4 unsupported, 1 anything else.)";
  // The text is turned into a std::string, so a mismatch prints both texts in full.
  EXPECT_EQ(std::string(usage_text()), expected);
  // The printer adds the final line ending, so the text itself has 16 of them for 17 lines.
  EXPECT_EQ(usage_text().size(), 1100u);
  EXPECT_EQ(std::count(usage_text().begin(), usage_text().end(), '\n'), 16);
  // Checked on its own so that a stray final line ending is named directly rather than only
  // through the count above.
  EXPECT_NE(usage_text().back(), '\n');
}
