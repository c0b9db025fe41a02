/*
 * Tests the mail-text helpers: reading a passphrase and a SHA-256 fingerprint out of a mail body,
 * whether the body is given whole or streamed through PassphraseScanner in pieces, and cleaning
 * attachment names. The passphrase is the first non-blank line after a "Passphrase for …:"
 * heading. The fingerprint counts only after a passphrase, and only as the first non-blank line
 * after its own heading, holding exactly 64 hex digits. archive_file_name keeps only .zip and
 * .kzqz attachments and builds a saveable name from their cleaned stem.
 */
#include "email/mail_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace email {
namespace {

std::string passphrase_of(const PassphraseFinding& found) {
  return found.passphrase ? std::string(found.passphrase->view()) : std::string("<none>");
}

// 64 hex digits, the length of a SHA-256 digest written in hex. Both letter cases are used so the
// tests can show that case is kept.
const std::string kDigits = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

// The passphrase line keeps its own leading and trailing spaces, and the "Size:" line after the
// digits is ignored.
TEST(FindPassphrase, ReadsTheMailTheSenderComposes) {
  const std::string text =
      "Passphrase for report.kzqz:\n\n  sea otter pebble  \n\nSHA-256 fingerprint of report.kzqz:\n" + kDigits +
      "\n\nSize: 1.2 MiB\n";
  PassphraseFinding found = find_passphrase_and_fingerprint(text);
  EXPECT_EQ(passphrase_of(found), "  sea otter pebble  ");
  EXPECT_EQ(found.fingerprint, kDigits);  // upper-case digits stay upper case
}

// "secret words\r\r\n" shows that every carriage return before the line feed is dropped, not just
// one.
TEST(FindPassphrase, CrlfLinesLeaveNoCarriageReturn) {
  const std::string text =
      "Passphrase for a.zip:\r\n\r\nsecret words\r\r\n\r\nSHA-256 fingerprint of a.zip:\r\n" + kDigits + "\r\n";
  PassphraseFinding found = find_passphrase_and_fingerprint(text);
  EXPECT_EQ(passphrase_of(found), "secret words");
  EXPECT_EQ(found.fingerprint, kDigits);
}

TEST(FindPassphrase, CasesWithoutAResult) {
  struct Case {
    const char* why;
    std::string text;
    std::string passphrase;
    bool fingerprint;
  };
  // The "63 digits", "65 digits" and "a g" cases still find "s" but no fingerprint. In "empty
  // fingerprint, then the size line", the size line is the first non-blank line, so the digits
  // after it are not taken.
  const Case cases[] = {
      {"only blank lines follow", "Passphrase for x:\n\n   \n\t\n", "<none>", false},
      {"no heading", "Hello\nsecret\n", "<none>", false},
      {"heading is case-sensitive", "passphrase for x:\nsecret\n", "<none>", false},
      {"heading must end in a colon", "Passphrase for x\nsecret\n", "<none>", false},
      {"fingerprint without passphrase", "SHA-256 fingerprint of x:\n" + kDigits + "\n", "<none>", false},
      {"63 digits", "Passphrase for x:\ns\nSHA-256 fingerprint of x:\n" + kDigits.substr(1) + "\n", "s", false},
      {"65 digits", "Passphrase for x:\ns\nSHA-256 fingerprint of x:\n" + kDigits + "a\n", "s", false},
      {"a g", "Passphrase for x:\ns\nSHA-256 fingerprint of x:\ng" + kDigits.substr(1) + "\n", "s", false},
      {"empty fingerprint, then the size line",
       "Passphrase for x:\n\ns\n\nSHA-256 fingerprint of x:\n\nSize: 12 KiB\n" + kDigits + "\n", "s", false},
      {"no fingerprint heading", "Passphrase for x:\ns\n" + kDigits + "\n", "s", false},
      {"headings with white space around",
       "  Passphrase for x:  \n\xC2\xA0\nword\n\tSHA-256 fingerprint of x: \n  " + kDigits + "\xE3\x80\x80\n", "word",
       true},
      // Bytes that are not UTF-8 are never white space, not even the start of a white-space character.
      {"a cut-short white space after the colon", "Passphrase for x:\xE2\x80\ns\n", "<none>", false},
      {"a stray byte is not a blank line", "Passphrase for x:\n\xC2\nword\n", "\xC2", false},
      {"a lone 0x85 after the digits", "Passphrase for x:\ns\nSHA-256 fingerprint of x:\n" + kDigits + "\x85\n", "s",
       false},
  };
  // Each case's `why` is streamed into the failure message, so a failure names its case.
  for (const Case& c : cases) {
    PassphraseFinding found = find_passphrase_and_fingerprint(c.text);
    EXPECT_EQ(passphrase_of(found), c.passphrase) << c.why;
    EXPECT_EQ(found.fingerprint.has_value(), c.fingerprint) << c.why;
  }
}

// A body arrives in pieces cut anywhere, within a line, within "\r\n", within a character.
TEST(FindPassphrase, PiecesCutAnywhereReadAsTheWholeText) {
  // Mixes CRLF, a stray "\r", a no-break-space line that counts as blank, an accented file name
  // and a last line with no line break.
  const std::string text =
      "Hi,\r\n  Passphrase for r\xC3\xA9port.kzqz:\r\n\xC2\xA0\r\n  two words \r\r\n\r\n"
      "SHA-256 fingerprint of r\xC3\xA9port.kzqz:\r\n\r\n" +
      kDigits + "\r\nlast line without a break";
  const PassphraseFinding whole = find_passphrase_and_fingerprint(text);
  ASSERT_EQ(passphrase_of(whole), "  two words ");
  ASSERT_EQ(whole.fingerprint, kDigits);
  // Piece sizes 1, 2 and 3 split "\r\n" and multi-byte characters at every offset. A size of 64
  // cuts lines at arbitrary places.
  for (size_t size : {1u, 2u, 3u, 7u, 64u}) {
    PassphraseScanner scanner;
    // substr clamps the last piece to what is left of the text.
    for (size_t at = 0; at < text.size(); at += size) scanner.feed(std::string_view(text).substr(at, size));
    const PassphraseFinding found = scanner.finish();
    EXPECT_EQ(passphrase_of(found), passphrase_of(whole)) << size;
    EXPECT_EQ(found.fingerprint, whole.fingerprint) << size;
  }
  // The passphrase may be the last line, with no line break after it.
  PassphraseScanner scanner;
  // finish() must treat the unterminated text still held as a final line.
  scanner.feed("Passphrase for x:\n\nlast");
  EXPECT_EQ(passphrase_of(scanner.finish()), "last");
}

TEST(CleanFileName, DropsControlsAndReservedCharactersAndCountsCharacters) {
  // "\xC2\x85" is U+0085, a C1 control, and goes just as \x01 and DEL do.
  EXPECT_EQ(clean_file_name("a<b>c:d\"e|f?g*h\x01i\x7Fj\xC2\x85k"), "abcdefghijk");
  // With no limit given, 100 characters are kept.
  EXPECT_EQ(clean_file_name(std::string(150, 'x')), std::string(100, 'x'));
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";  // e-acute, two bytes each
  // The limit counts characters, not bytes: 100 two-byte characters make 200 bytes.
  EXPECT_EQ(clean_file_name(accented), accented.substr(0, 200));
  // A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD) rather than being dropped.
  EXPECT_EQ(clean_file_name("ab\xFF", 100), "ab\xEF\xBF\xBD");
}

TEST(CleanFileName, DropsFormatCharactersAsItDropsControls) {
  const std::pair<const char*, const char*> cases[] = {
      {"invoice\u202Efdp", "invoicefdp"},                        // right-to-left override
      {"a\u200Eb\u200Fc", "abc"},                                // left-to-right and right-to-left marks
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u202E", "abcd"},            // embeddings, pop, overrides
      {"\u2066a\u2067b\u2068c\u2069", "abc"},                    // isolates
      {"zero\u200Bwidth\u2060joiner\uFEFF", "zerowidthjoiner"},  // zero-width space, word joiner, BOM
      {"soft\u00ADhyphen", "softhyphen"},
      {"caf\u00E9 \u05D0\u05D1 \U0001F600", "caf\u00E9 \u05D0\u05D1 \U0001F600"},  // letters and symbols stay
  };
  for (const auto& [name, kept] : cases) EXPECT_EQ(clean_file_name(name), kept) << name;
  // Dropped characters are not counted.
  EXPECT_EQ(clean_file_name(std::string(50, 'x') + "\u202E\u202E" + std::string(60, 'y')),
            std::string(50, 'x') + std::string(50, 'y'));
}

// Cases show that the stem is cut from the last "/" or "\", and that the extension is lower-cased.
// Reserved device names, matched in any case before the first dot and ignoring trailing spaces,
// become "archive", as do stems that clean to nothing. Leading and trailing dots and spaces are
// trimmed from the stem.
TEST(ArchiveFileName, EveryNameCase) {
  struct Case {
    const char* attachment;
    const char* saved;  // nullptr: not taken
  };
  const Case cases[] = {
      {"a/b\\Report.ZIP", "Report.zip"},
      {"x.KZQZ", "x.kzqz"},
      {"notes.txt", nullptr},
      {".zip", nullptr},
      {"zip", nullptr},
      {"data.zip.", nullptr},
      {"CON.zip", "archive.zip"},
      {"com1.zip", "archive.zip"},
      {"nul.backup.zip", "archive.zip"},
      {"...zip", "archive.zip"},
      {"<>.zip", "archive.zip"},
      {"lpt9.kzqz", "archive.kzqz"},
      {"com10.zip", "com10.zip"},
      {"console.zip", "console.zip"},
      {"AUX .zip", "archive.zip"},
      {"nul .txt.zip", "archive.zip"},
      {"../../etc/evil.zip", "evil.zip"},
      {"..\\..\\evil.zip", "evil.zip"},
      {"../..zip", "archive.zip"},
      {"..", nullptr},
      {" . spaced name . .zip", "spaced name.zip"},
      {"tab\there.zip", "tabhere.zip"},
      {"invoice\u202Efdp.kzqz", "invoicefdp.kzqz"},
      {"\u200F\u202E.zip", "archive.zip"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> saved = archive_file_name(c.attachment);
    if (c.saved) {
      EXPECT_EQ(saved, std::string(c.saved)) << c.attachment;
    } else {
      // Prints any name that was wrongly produced.
      EXPECT_FALSE(saved) << c.attachment << " gave " << saved.value_or("");
    }
  }
}

TEST(ArchiveFileName, LongStemsAreCutToTheLimitAndToWhatAFileNameHolds) {
  EXPECT_EQ(archive_file_name(std::string(150, 'r') + ".zip"), std::string(100, 'r') + ".zip");
  std::string faces;
  // The stem is cut to 248 bytes, which is 62 whole faces. A 63rd face would reach 252 bytes, and
  // no face is split.
  for (int i = 0; i < 100; ++i) faces += "\xF0\x9F\x98\x80";  // 400 bytes: more than a name may hold
  std::optional<std::string> saved = archive_file_name(faces + ".kzqz");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, faces.substr(0, 248) + ".kzqz");
  // A cut that leaves a "." or " " at the end of the stem: it goes like one that was there before.
  std::string long_name;
  for (int i = 0; i < 83; ++i) long_name += "\xE2\x82\xAC";  // 249 bytes of euro signs
  // 249 bytes of euro signs fill the stem so that the cut falls just after the first character or
  // two of the tail. The "." or " " left at the end is then trimmed, as if it had been there from
  // the start.
  for (const char* tail : {" ", ".", ". ."}) {
    saved = archive_file_name(long_name + tail + std::string(10, 'z') + ".zip");
    ASSERT_TRUE(saved) << tail;
    EXPECT_EQ(*saved, long_name + ".zip") << "after \"" << tail << "\"";
  }
}

}  // namespace
}  // namespace email
