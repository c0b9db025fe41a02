// Our containers against an independent reader and writer in Python built from the format document.
#include <gtest/gtest.h>

#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "kzq1_test_util.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::TempDir;

namespace {

// Falls back to the working directory when the source-root variable is unset.
std::string reference_script() {
  const char* root = std::getenv("NEBBET_SOURCE_DIR");
  return std::string(root ? root : ".") + "/kzq-archive-crypto/tests/kzq1_reference.py";
}

}  // namespace

TEST(Kzq1Interop, IndependentReaderOpensOurs) {
  TempDir dir;
  // Three chunks with the parameters Nebbet writes: two full, one short.
  std::string payload = testing_support::pseudo_random_bytes(2 * 1048576 + 1000, 3);
  testing_support::MemoryWriter out;
  {
    // A non-ASCII passphrase checks that both implementations derive keys from the same UTF-8
    // bytes.
    auto w = start_kzq1(out, kzq_test::bytes_of("ünïcode pass"), kKzq1WriteParams);
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_TRUE(w->write_all(kzq_test::bytes_of(payload)));
    ASSERT_TRUE(seal_chunk(*w, true));
  }
  testing_support::write_file(dir / "a.kzqz", out.data);
  // The script gets the passphrase on its command line and writes the payload to a.out; a zero
  // exit code is required before comparing.
  auto r = testing_support::run({"/usr/bin/python3", reference_script(), "open", (dir / "a.kzqz").string(),
                                 "ünïcode pass", (dir / "a.out").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing_support::read_file(dir / "a.out"), payload);
}

TEST(Kzq1Interop, WeOpenTheIndependentWriters) {
  TempDir dir;
  for (size_t len : {size_t{0}, size_t{100}, size_t{4096}}) {
    std::string payload = testing_support::pseudo_random_bytes(len, len + 1);
    testing_support::write_file(dir / "in", payload);
    // An empty payload and two non-empty ones sealed by the reference writer; its last argument is
    // passed through as given.
    auto r = testing_support::run({"/usr/bin/python3", reference_script(), "seal", (dir / "in").string(), "pw",
                                   (dir / "b.kzqz").string(), "1024"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(kzq_test::open_all(testing_support::read_file(dir / "b.kzqz"), "pw"), payload) << len;
  }
}
