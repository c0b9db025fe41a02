// Extracts fuzzed zips into a folder on disk, the whole way: checks, staging folder, every entry's
// data, commit. An input whose first byte is odd edits a well-formed sample instead (plain, deflated,
// WinZip AES and ZipCrypto entries with the passphrase the extraction is given), which reaches the
// deep steps at once. Whatever the input, the run must end with either the destination or nothing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kzq/platform.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_extract.hpp"
#include "../tests/zip_extract_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kPass = "pw";

// Made once, removed at exit; never freed, so it outlives every exit handler.
const fs::path& work_dir() {
  static const fs::path* dir = [] {
    std::string templ = (fs::temp_directory_path() / "zip-extract-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    auto* made = new fs::path(templ);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(work_dir(), ec);
    });
    return made;
  }();
  return *dir;
}

std::string sample_archive() {
  using namespace zipx;
  const std::string text = "hello, hello, hello, hello";
  FakeEntry timed = zipcrypto_entry("dir/zc.txt", text, kPass, 8, true);
  timed.central_extra = zipfix::timestamp_extra(1600000000);
  AesOptions ae1;
  ae1.vendor = kzq::AesVendorVersion::Ae1;
  ae1.salt = std::string(16, 's');
  AesOptions ae2;
  ae2.strength = kzq::AesStrength::Aes128;
  ae2.method = 0;
  ae2.salt = std::string(8, 't');
  FakeEntry empty = stored("empty", "");
  return zipfix::build_zip({folder("dir/"), timed, aes_entry("dir/a1.txt", text, kPass, ae1),
                            aes_entry("a2.bin", text, kPass, ae2), zipcrypto_entry("zs", text, kPass, 0), empty});
}

// Odd first byte: the rest is a list of (offset high, offset low, value) edits of the sample.
std::string input_archive(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data), size);
  static const std::string sample = sample_archive();
  std::string out = sample;
  for (size_t i = 1; i + 3 <= size; i += 3) {
    const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) % out.size();
    out[at] = static_cast<char>(data[i + 2]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path destination = work_dir() / "out";
  kzq::Control control;
  auto result =
      kzq::extract_zip(zipfix::memory(input_archive(data, size)), destination, zipfix::bytes_of(kPass), control);
  // Success leaves the destination and nothing else; failure leaves nothing at all.
  std::error_code ec;
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(work_dir(), ec)) {
    (void)entry;
    ++left;
  }
  if (left != (result.ok() ? 1u : 0u)) std::abort();
  if (result.ok()) (void)kzq::platform::remove_tree(destination);
  return 0;
}
