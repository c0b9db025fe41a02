// Feeds arbitrary bytes to the tar reader of the open operation, as a container's sender could, and
// reads every entry's data to its end. Seeds come from tar_reader_seeds (our own writer's streams).
#include <cstdint>
#include <optional>
#include <vector>

#include "kzq/io.hpp"
#include "kzq/seekable_reader.hpp"
#include "tar_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzq::SeekableMemoryReader in(std::vector<uint8_t>(data, data + size));
  ops::detail::TarReader tar(in);
  std::vector<uint8_t> buf(4096);
  for (int entries = 0; entries < 10000; ++entries) {
    auto entry = tar.next();
    if (!entry || !*entry) break;
    for (;;) {
      auto n = tar.data().read(kzq::Bytes(buf));
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
