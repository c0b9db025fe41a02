#include <gtest/gtest.h>

#include "ops/inspect.hpp"
#include "ops/protect.hpp"
#include "ops_fixtures.hpp"
#include "test_support.hpp"

using namespace ops;
using namespace ops_test;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

struct Expected {
  bool ok;
  ArchiveInfo info;       // when ok
  CommandError error;     // when not
};

void expect_inspect(const fs::path& path, const Expected& e) {
  auto r = inspect_path(path);
  ASSERT_EQ(r.ok(), e.ok) << (r.ok() ? r->detail : r.error().message);
  if (e.ok) {
    EXPECT_EQ(*r, e.info);
  } else {
    EXPECT_EQ(r.error(), e.error);
  }
}

ArchiveInfo kzq1_info(uint64_t size) {
  return {"KZQ1 version 1",
          "Argon2id and AES-256-GCM in authenticated chunks, " + std::to_string(size) +
              " bytes. This app opens it with the passphrase.",
          true, false};
}

}  // namespace

// Only the header's length and version byte are looked at; the MAC and parameters wait for the open.
TEST(Inspect, Kzq1Files) {
  TempDir t;
  write_file(t / "in.txt", "inside");
  kzq::Control control;
  auto written = protect_inputs({t / "in.txt"}, t / "good.kzqz", bytes_of(kPassphrase), false, false, control);
  ASSERT_TRUE(written.ok()) << written.error().message;
  const std::string good = read_file(t / "good.kzqz");

  std::string version2 = good;
  version2[4] = 2;
  write_file(t / "v2.kzqz", version2);
  write_file(t / "fifty.kzqz", good.substr(0, 50));
  std::string altered = good;
  altered[60] = static_cast<char>(altered[60] ^ 0x01);  // inside the header MAC
  write_file(t / "mac.kzqz", altered);
  std::string params = good;
  params[8] = 0;  // the Argon2id memory, no longer within bounds
  write_file(t / "params.kzqz", params);
  write_file(t / "header-only.kzqz", good.substr(0, 79));

  const std::string s = t.path().string();
  struct Case {
    std::string name;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"good.kzqz", {true, kzq1_info(good.size()), {}}},
      {"v2.kzqz",
       {false, {}, {FailureKind::Unsupported,
                    "This is not something this app can encrypt or extract (KZQ1 version 2 (this app reads "
                    "version 1))."}}},
      {"fifty.kzqz",
       {false, {}, {FailureKind::Damaged,
                    "The file is damaged, incomplete or has been changed (the header is cut short). Ask the "
                    "sender for a new copy."}}},
      {"mac.kzqz", {true, kzq1_info(good.size()), {}}},
      {"params.kzqz", {true, kzq1_info(good.size()), {}}},
      {"header-only.kzqz", {true, kzq1_info(79), {}}},
      {"missing.kzqz", {false, {}, {FailureKind::Other, s + "/missing.kzqz does not exist."}}},
      {"in.txt",
       {false, {}, {FailureKind::Unsupported,
                    "This is not an archive this app can open (it is neither a .kzqz file nor a zip)."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_inspect(t / c.name, c.expected);
  }
}
