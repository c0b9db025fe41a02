/*
 * Returns the fixed help text for the command line: the three commands with their arguments, what
 * each does and its defaults, the two flags that encrypt and extract share, and the exit codes a
 * script can test.
 */
#include "cli/command_line.hpp"

namespace kzq::cli {

std::string_view usage_text() {
  // The adjacent literals are joined at compile time into one array with static storage, so the
  // returned view never dangles; the text ends after the exit-code line with no newline of its
  // own.
  return "Usage:\n"
         "  kzq-zip encrypt <files or folders...> [-o <archive>] [--zip] [--passphrase-stdin] "
         "[--force]\n"
         "  kzq-zip extract <archive> [-o <folder>] [--passphrase-stdin] [--force]\n"
         "  kzq-zip inspect <archive>\n"
         "\n"
         "encrypt     Encrypts files and folders into one archive (default: <name>.kzqz beside the "
         "input).\n"
         "            A passphrase is generated and shown once, unless --passphrase-stdin gives one.\n"
         "            --zip writes a standard AES-256 zip that 7-Zip, WinRAR and Keka open.\n"
         "extract     Decrypts an archive into a folder (default: the folder the archive is in).\n"
         "            A zip with nothing encrypted extracts without asking for a passphrase. A "
         "ZipCrypto zip\n"
         "            is extracted with a warning that its encryption is weak; none is ever written.\n"
         "inspect     Says which format an archive is and whether this app opens it. No passphrase "
         "needed.\n"
         "\n"
         "--force             Replace an archive, file or folder that is already there.\n"
         "--passphrase-stdin  Read the passphrase from the first line of standard input.\n"
         "\n"
         "Exit codes: 0 ok, 2 wrong passphrase, 3 damaged or incomplete, 4 unsupported, 1 anything "
         "else.";
}

}  // namespace kzq::cli
