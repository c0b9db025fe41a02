// Every record written as the page expects it, byte for byte.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/contract.hpp"

namespace contract {
namespace {

// Each row pairs the text a writer produced with the exact text expected. Comparing whole strings
// checks key order, spacing and number formatting at once.
struct Case {
  const char* name;
  std::string written;
  std::string expected;
};

// Wraps text as the optional secret that the reply and findings records take.
std::optional<kzq::SecretBytes> secret(std::string_view text) { return kzq::SecretBytes(text); }

TEST(ContractWrite, EveryRecordAsExpected) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ProgressSnapshot all_absent;  // bytes 0, checking
  ProgressSnapshot full{1234, 5000, 0.2468, 2, 7, std::string("docs/a b.txt"), Phase::Working};
  // A fraction of exactly 1.0 must be written as "1.0", and 0.0 in the next snapshot as "0.0",
  // with the decimal point kept.
  ProgressSnapshot done_phase{10, 10, 1.0, 1, 1, std::nullopt, Phase::Finishing};
  ProgressSnapshot zero_fraction{0, 10, 0.0, 0, 1, std::string("f.txt"), Phase::Checking};
  ProgressSnapshot with_nan = full;
  // NaN, and minus infinity below, cannot appear in JSON, so only the fraction turns to null while
  // every other field stays as in full.
  with_nan.fraction = nan;
  ProgressSnapshot with_inf = full;
  with_inf.fraction = -inf;
  ProgressSnapshot third = full;
  // One third must be written as 0.3333333333333333, sixteen threes, which reads back as the same
  // double.
  third.fraction = 1.0 / 3.0;
  // UINT64_MAX in every count checks that all twenty digits of 18446744073709551615 are written as
  // an unsigned integer. The empty current text must stay an empty string, not null.
  ProgressSnapshot big{UINT64_MAX, UINT64_MAX, 0.5, UINT64_MAX, UINT64_MAX, std::string(), Phase::Working};
  std::string sha(64, 'a');

  // These two entries are used for the single-entry rows and for the list row, so the list must
  // equal the two single writes joined inside brackets.
  std::vector<FileEntry> list{{"/home/u/a.txt", "a.txt", FileKind::File, 3, 1700000000123, "/home/u"},
                              {"/home/u/sub", "sub", FileKind::Folder, std::nullopt, std::nullopt, "/home/u"}};

  // The failed rows join six writes so one expected string pins the name of every failure kind.
  // The reply and findings rows check null for an absent passphrase and plain text for a present
  // one.
  const Case cases[] = {
      {"progress, all absent", write_job_event(all_absent),
       R"({"kind":"progress","bytes":0,"total":null,"fraction":null,"filesDone":null,"filesTotal":null,)"
       R"("current":null,"phase":"checking"})"},
      {"progress, all present", write_job_event(full),
       R"({"kind":"progress","bytes":1234,"total":5000,"fraction":0.2468,"filesDone":2,"filesTotal":7,)"
       R"("current":"docs/a b.txt","phase":"working"})"},
      {"progress, finishing", write_job_event(done_phase),
       R"({"kind":"progress","bytes":10,"total":10,"fraction":1.0,"filesDone":1,"filesTotal":1,"current":null,)"
       R"("phase":"finishing"})"},
      {"progress, fraction zero", write_job_event(zero_fraction),
       R"({"kind":"progress","bytes":0,"total":10,"fraction":0.0,"filesDone":0,"filesTotal":1,"current":"f.txt",)"
       R"("phase":"checking"})"},
      {"progress, NaN fraction", write_job_event(with_nan),
       R"({"kind":"progress","bytes":1234,"total":5000,"fraction":null,"filesDone":2,"filesTotal":7,)"
       R"("current":"docs/a b.txt","phase":"working"})"},
      {"progress, infinite fraction", write_job_event(with_inf),
       R"({"kind":"progress","bytes":1234,"total":5000,"fraction":null,"filesDone":2,"filesTotal":7,)"
       R"("current":"docs/a b.txt","phase":"working"})"},
      {"progress, a third reads back exactly", write_job_event(third),
       R"({"kind":"progress","bytes":1234,"total":5000,"fraction":0.3333333333333333,"filesDone":2,"filesTotal":7,)"
       R"("current":"docs/a b.txt","phase":"working"})"},
      {"progress, largest counts", write_job_event(big),
       R"({"kind":"progress","bytes":18446744073709551615,"total":18446744073709551615,"fraction":0.5,)"
       R"("filesDone":18446744073709551615,"filesTotal":18446744073709551615,"current":"","phase":"working"})"},
      {"done, protect", write_job_event(JobDone{{"/tmp/x/report.kzqz"}, 10, 1, sha, 1234, std::nullopt}),
       R"({"kind":"done","paths":["/tmp/x/report.kzqz"],"bytes":10,"files":1,"sha256":")" + sha +
           R"(","archiveBytes":1234,"notice":null})"},
      {"done, nothing known", write_job_event(JobDone{{}, 0, 0, std::nullopt, std::nullopt, std::nullopt}),
       R"({"kind":"done","paths":[],"bytes":0,"files":0,"sha256":null,"archiveBytes":null,"notice":null})"},
      {"failed, cancelled", write_job_event(JobFailed{{FailureKind::Cancelled, "Cancelled. Nothing was written."}}),
       R"({"kind":"failed","failure":{"kind":"cancelled","message":"Cancelled. Nothing was written."}})"},
      {"failed, every kind name",
       write_job_event(JobFailed{{FailureKind::WrongPassphrase, "a"}}) +
           write_job_event(JobFailed{{FailureKind::Damaged, "b"}}) +
           write_job_event(JobFailed{{FailureKind::Unsupported, "c"}}) +
           write_job_event(JobFailed{{FailureKind::Exists, "d"}}) +
           write_job_event(JobFailed{{FailureKind::WrongFile, "e"}}) +
           write_job_event(JobFailed{{FailureKind::Other, "f"}}),
       R"({"kind":"failed","failure":{"kind":"wrongPassphrase","message":"a"}})"
       R"({"kind":"failed","failure":{"kind":"damaged","message":"b"}})"
       R"({"kind":"failed","failure":{"kind":"unsupported","message":"c"}})"
       R"({"kind":"failed","failure":{"kind":"exists","message":"d"}})"
       R"({"kind":"failed","failure":{"kind":"wrongFile","message":"e"}})"
       R"({"kind":"failed","failure":{"kind":"other","message":"f"}})"},
      {"command error", write_command_error({FailureKind::Other, "Enter the passphrase."}),
       R"({"kind":"other","message":"Enter the passphrase."})"},
      {"command error value", dump_json(command_error_to_value({FailureKind::WrongFile, "x"})),
       R"({"kind":"wrongFile","message":"x"})"},
      {"drop enter", write_drop_event(DropEvent::enter()), R"({"kind":"enter"})"},
      {"drop leave", write_drop_event(DropEvent::leave()), R"({"kind":"leave"})"},
      {"drop", write_drop_event(DropEvent::drop({"/a", "/b c"})), R"({"kind":"drop","paths":["/a","/b c"]})"},
      {"drop, no paths", write_drop_event(DropEvent::drop({})), R"({"kind":"drop","paths":[]})"},
      {"launch, nothing", write_launch({}), R"({"action":null,"paths":[],"classic":false})"},
      {"launch, protect", write_launch({LaunchAction::Protect, {"/a", "/b"}, true}),
       R"({"action":"protect","paths":["/a","/b"],"classic":true})"},
      {"launch, open", write_launch({LaunchAction::Open, {"/x.kzqz"}, false}),
       R"({"action":"open","paths":["/x.kzqz"],"classic":false})"},
      {"protect reply, typed passphrase", write_protect_reply({1, "/tmp/a.kzqz", std::nullopt}),
       R"({"job":1,"output":"/tmp/a.kzqz","passphrase":null})"},
      {"protect reply, generated", write_protect_reply({42, "/tmp/a (2).zip", secret("one-two-three")}),
       R"({"job":42,"output":"/tmp/a (2).zip","passphrase":"one-two-three"})"},
      {"open reply", write_open_reply({7, "."}), R"({"job":7,"into":"."})"},
      {"file entry, file", write_file_entry(list[0]),
       R"({"path":"/home/u/a.txt","name":"a.txt","kind":"file","size":3,"modified":1700000000123,"parent":"/home/u"})"},
      {"file entry, folder", write_file_entry(list[1]),
       R"({"path":"/home/u/sub","name":"sub","kind":"folder","size":null,"modified":null,"parent":"/home/u"})"},
      {"file entry, root", write_file_entry({"/", "/", FileKind::Folder, std::nullopt, std::nullopt, std::nullopt}),
       R"({"path":"/","name":"/","kind":"folder","size":null,"modified":null,"parent":null})"},
      {"file entry list", write_file_entry_list(list),
       R"([{"path":"/home/u/a.txt","name":"a.txt","kind":"file","size":3,"modified":1700000000123,"parent":"/home/u"},)"
       R"({"path":"/home/u/sub","name":"sub","kind":"folder","size":null,"modified":null,"parent":"/home/u"}])"},
      {"file entry list, empty", write_file_entry_list({}), "[]"},
      {"archive info", write_archive_info({"Zip", "3 files, 1.0 KiB.", true, false}),
       R"({"format":"Zip","detail":"3 files, 1.0 KiB.","needsPassphrase":true,"weakEncryption":false})"},
      {"e-mail findings, all", write_email_findings({"/tmp/m/a.kzqz", secret("pass word"), sha}),
       R"({"archive":"/tmp/m/a.kzqz","passphrase":"pass word","sha256":")" + sha + R"("})"},
      {"e-mail findings, none", write_email_findings({}), R"({"archive":null,"passphrase":null,"sha256":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(ContractWrite, TextIsEscapedAndIllFormedBytesBecomeReplacementCharacters) {
  // The bytes 0xE9, 0xFF and 0xFE do not form UTF-8 here, so each must become U+FFFD, written as
  // EF BF BD.
  const std::string bad_path = std::string("/tmp/r\xE9sum\xE9/\xFF\xFE.txt");  // Latin-1 bytes, not UTF-8
  const Case cases[] = {
      {"ill-formed path in a drop", write_drop_event(DropEvent::drop({bad_path})),
       "{\"kind\":\"drop\",\"paths\":[\"/tmp/r\xEF\xBF\xBDsum\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD.txt\"]}"},
      {"ill-formed name in a file entry", write_file_entry({bad_path, "\xC3", FileKind::File, 1, 2, "/tmp"}),
       "{\"path\":\"/tmp/r\xEF\xBF\xBDsum\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD.txt\",\"name\":\"\xEF\xBF\xBD\","
       "\"kind\":\"file\",\"size\":1,\"modified\":2,\"parent\":\"/tmp\"}"},
      {"ill-formed current file",
       write_job_event(ProgressSnapshot{1, 2, 0.5, 0, 1, std::string("a\x80"), Phase::Working}),
       "{\"kind\":\"progress\",\"bytes\":1,\"total\":2,\"fraction\":0.5,\"filesDone\":0,\"filesTotal\":1,"
       "\"current\":\"a\xEF\xBF\xBD\",\"phase\":\"working\"}"},
      {"ill-formed output and passphrase", write_protect_reply({1, "/a\xF0\x9F", secret("x\xFFy")}),
       "{\"job\":1,\"output\":\"/a\xEF\xBF\xBD\",\"passphrase\":\"x\xEF\xBF\xBDy\"}"},
      {"escapes and well-formed non-ASCII", write_open_reply({3, "C:\\a \"q\"\n\t\x01/\xC3\xA9\xE2\x82\xAC"}),
       "{\"job\":3,\"into\":\"C:\\\\a \\\"q\\\"\\n\\t\\u0001/\xC3\xA9\xE2\x82\xAC\"}"},
      {"ill-formed message", write_command_error({FailureKind::Other, "No room in \xFE."}),
       "{\"kind\":\"other\",\"message\":\"No room in \xEF\xBF\xBD.\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

// Parses each written fraction back and requires the very same double, so writing loses no digits.
TEST(ContractWrite, FractionsReadBackAsTheSameDouble) {
  // The list includes fractions with no short decimal form, and 5e-324, the smallest positive
  // subnormal double.
  for (double f : {0.1, 0.2468, 1.0 / 3.0, 2.0 / 3.0, 1e-9, 0.999999999999, 5e-324}) {
    std::string text =
        write_job_event(ProgressSnapshot{1, 2, f, std::nullopt, std::nullopt, std::nullopt, Phase::Working});
    // Reads with plain nlohmann::json, since only the number matters here, not the key order.
    double back = nlohmann::json::parse(text).at("fraction").get<double>();
    EXPECT_EQ(back, f) << text;
  }
}

}  // namespace
}  // namespace contract
