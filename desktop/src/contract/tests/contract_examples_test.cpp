// The shared examples of every record (examples.json beside this file), which the page's own tests read
// too: each record the backend writes is written exactly as its example, and each request the page sends
// reads into the record its example stands for. An example without a case here fails, so the two sides
// cannot drift apart.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/contract.hpp"

namespace contract {
namespace {

// Reads the shared examples file whose path the build supplies as CONTRACT_EXAMPLES. EXPECT_TRUE
// is used instead of ASSERT_TRUE because gtest's fatal assertions only work in functions returning
// void.
Json examples() {
  std::ifstream in(CONTRACT_EXAMPLES);
  EXPECT_TRUE(in) << CONTRACT_EXAMPLES;
  return Json::parse(in);
}

// Wraps text in the optional secret type the reply records hold, so the cases below can be written
// with brace initialisation.
std::optional<kzq::SecretBytes> secret(std::string_view text) { return kzq::SecretBytes(text); }

using Written = std::map<std::string, std::map<std::string, std::string>>;

// Each record the backend writes, by record and example name, as this side makes it.
Written written() {
  // Sixty-four characters, the length of a hex SHA-256 digest.
  const std::string sha(64, 'a');
  const std::string wrong = "The passphrase does not open this file. Check it and try again.";
  // The example names must match the keys of the examples file exactly. std::map keeps them
  // sorted, so the order written here does not matter.
  return {
      {"jobEvent",
       {{"progress",
         write_job_event(ProgressSnapshot{1234, 5000, 0.2468, 2, 7, std::string("docs/a b.txt"), Phase::Working})},
        {"progress, nothing known yet", write_job_event(ProgressSnapshot{})},
        {"progress, finishing", write_job_event(ProgressSnapshot{10, 10, 1.0, 1, 1, std::nullopt, Phase::Finishing})},
        {"done, encrypted", write_job_event(JobDone{{"/tmp/x/report.kzqz"}, 10, 1, sha, 1234, std::nullopt})},
        {"done, extracted",
         write_job_event(JobDone{{"/tmp/out/a.txt", "/tmp/out/b"}, 20, 2, std::nullopt, std::nullopt, std::nullopt})},
        {"done, extracted, with what stayed behind",
         write_job_event(JobDone{{"/tmp/out/a.txt"},
                                 1,
                                 1,
                                 sha,
                                 300,
                                 "The hidden folder /tmp/out/.kzq-zip-a1B2c3.partial could not be removed: Permission "
                                 "denied (os error 13). Delete it."})},
        {"failed", write_job_event(JobFailed{{FailureKind::WrongPassphrase, wrong}})}}},
      {"dropEvent",
       {{"enter", write_drop_event(DropEvent::enter())},
        {"leave", write_drop_event(DropEvent::leave())},
        {"drop", write_drop_event(DropEvent::drop({"/a", "/b c"}))}}},
      {"launch",
       {{"nothing", write_launch({})},
        {"protect", write_launch({LaunchAction::Protect, {"/a", "/b"}, true})},
        {"open", write_launch({LaunchAction::Open, {"/x.kzqz"}, false})}}},
      {"protectReply",
       {{"typed passphrase", write_protect_reply({1, "/tmp/a.kzqz", std::nullopt})},
        {"generated passphrase", write_protect_reply({42, "/tmp/a (2).zip", secret("one-two-three")})}}},
      {"openReply", {{"into a folder", write_open_reply({7, "/tmp/out"})}}},
      {"fileEntry",
       {{"file", write_file_entry({"/home/u/a.txt", "a.txt", FileKind::File, 3, 1700000000123, "/home/u"})},
        {"folder", write_file_entry({"/home/u/sub", "sub", FileKind::Folder, std::nullopt, std::nullopt, "/home/u"})},
        {"root", write_file_entry({"/", "/", FileKind::Folder, std::nullopt, std::nullopt, std::nullopt})}}},
      {"archiveInfo", {{"zip with a passphrase", write_archive_info({"Zip", "3 files, 1.0 KiB.", true, false})}}},
      {"emailFindings",
       {{"all", write_email_findings({"/tmp/m/a.kzqz", secret("pass word"), sha})},
        {"none", write_email_findings({})}}},
      {"commandError", {{"other", write_command_error({FailureKind::Other, "Enter the passphrase."})}}},
  };
}

// The example is dumped again before the comparison. Because of that, the file only has to agree
// with the writer in content, key order and number form, not in spacing.
TEST(ContractExamples, EveryWrittenRecordIsWrittenAsItsExample) {
  const Json all = examples();
  for (const auto& [record, cases] : written()) {
    SCOPED_TRACE(record);
    ASSERT_TRUE(all.contains(record));
    // Sizes are compared because the inner loop walks only the cases written here. An example with
    // no case would otherwise go unnoticed.
    EXPECT_EQ(all.at(record).size(), cases.size()) << "an example without a case here, or a case without one";
    for (const auto& [name, text] : cases) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(all.at(record).contains(name));
      EXPECT_EQ(text, all.at(record).at(name).dump());
    }
  }
}

// Request examples are checked the other way round. Each one is read with its request reader, and
// every field is checked one by one, the secret passphrase through view().
TEST(ContractExamples, EveryRequestExampleReadsIntoItsRecord) {
  const Json all = examples();
  const std::string sha(64, 'a');
  const Json& protect = all.at("protectRequest");
  // The example count is pinned at two, so a new request example added to the file fails here
  // until it is checked below.
  EXPECT_EQ(protect.size(), 2u);
  auto typed = protect_request_arg(protect.at("typed passphrase"));
  ASSERT_TRUE(typed.ok()) << typed.error().message;
  EXPECT_EQ(typed->inputs, (std::vector<std::string>{"/a", "/b c"}));
  EXPECT_EQ(typed->format, ArchiveFormat::Default);
  ASSERT_TRUE(typed->passphrase.has_value());
  EXPECT_EQ(std::string(typed->passphrase->view()), "twelve chars");
  auto generated = protect_request_arg(protect.at("generated passphrase, zip"));
  ASSERT_TRUE(generated.ok()) << generated.error().message;
  EXPECT_EQ(generated->inputs, (std::vector<std::string>{"/a"}));
  EXPECT_EQ(generated->format, ArchiveFormat::Compatible);
  // The generated-passphrase example carries no passphrase. It reads as an absent optional, not as
  // an empty string.
  EXPECT_FALSE(generated->passphrase.has_value());

  const Json& open = all.at("openRequest");
  EXPECT_EQ(open.size(), 2u);
  auto beside = open_request_arg(open.at("beside the archive"));
  ASSERT_TRUE(beside.ok()) << beside.error().message;
  EXPECT_EQ(beside->archive, "/tmp/a.kzqz");
  EXPECT_EQ(std::string(beside->passphrase.view()), "p");
  EXPECT_EQ(beside->into, std::nullopt);
  EXPECT_EQ(beside->expected_sha256, std::nullopt);
  auto into = open_request_arg(open.at("into a folder, fingerprint expected"));
  ASSERT_TRUE(into.ok()) << into.error().message;
  EXPECT_EQ(into->archive, "/tmp/a.zip");
  // An empty passphrase is kept as empty text, since the open request's passphrase is not
  // optional.
  EXPECT_EQ(std::string(into->passphrase.view()), "");
  EXPECT_EQ(into->into, std::optional<std::string>("/tmp/out"));
  EXPECT_EQ(into->expected_sha256, std::optional<std::string>(sha));
}

// The two request records are named here because written() has no entry for them. Together with
// the size check above, this means every example in the file is either written or read by some
// case.
TEST(ContractExamples, HoldOnlyRecordsThatHaveCasesHere) {
  const Written cases = written();
  const Json all = examples();
  for (const auto& item : all.items()) {
    const std::string& record = item.key();
    EXPECT_TRUE(cases.contains(record) || record == "protectRequest" || record == "openRequest") << record;
  }
}

}  // namespace
}  // namespace contract
