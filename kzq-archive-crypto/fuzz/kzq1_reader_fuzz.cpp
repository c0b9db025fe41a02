// Feeds arbitrary bytes to the container reader: either a whole file (with costly key derivation
// skipped), or arbitrary chunks behind a valid header, which reaches the chunk logic on every run.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kzq/kzq1.hpp"
#include "kzq/seekable_reader.hpp"

namespace {

const uint8_t kPass[] = {'p', 'w'};

const std::string& valid_header() {
  static const std::string header = [] {
    kzq::Kzq1Header h;
    h.params = {32, 1, 4, 64};
    auto keys = kzq::derive_keys(kPass, h.salt, h.params);
    h.mac = kzq::kzq1_header_mac(keys->header_mac_key, h.to_bytes());
    auto b = h.to_bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }();
  return header;
}

void read_through(const std::string& file) {
  auto src = std::make_unique<kzq::SeekableMemoryReader>(std::vector<uint8_t>(file.begin(), file.end()));
  auto r = kzq::Kzq1Reader::open(std::move(src), kPass);
  if (!r) return;
  uint8_t buf[100];
  for (int i = 0; i < 3; ++i) {
    auto n = r->read(buf);
    if (!n || *n == 0) break;
  }
  (void)kzq::finish_kzq1_reader(std::move(*r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    read_through(valid_header() + rest);
    return 0;
  }
  if (rest.size() >= kzq::kKzq1HeaderSize) {
    auto h = kzq::check_kzq1_header(
        std::span<const uint8_t, kzq::kKzq1HeaderSize>(reinterpret_cast<const uint8_t*>(rest.data()), 79));
    if (h && (h->params.memory_kib > 4096 || h->params.passes > 2)) return 0;
  }
  read_through(rest);
  return 0;
}
