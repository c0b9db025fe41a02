#include <array>
#include <cstring>

#include "ops/open.hpp"
#include "ops/sentences.hpp"

namespace ops {

kzq::Result<bool, CommandError> sniff_format(kzq::platform::File& file) {
  std::array<uint8_t, 4> magic{};
  auto got = kzq::read_full(file, magic);
  if (!got) return describe_io_error(std::move(got).error());
  if (auto back = file.seek(0); !back) return describe_io_error(std::move(back).error());
  if (*got == magic.size()) {
    // Local header, end of central directory (an empty zip), or the spanning marker.
    if (magic[0] == 'P' && magic[1] == 'K' &&
        ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6) || (magic[2] == 7 && magic[3] == 8))) {
      return true;
    }
    if (std::memcmp(magic.data(), "KZQZ", 4) == 0) return false;
  }
  return not_an_archive();
}

}  // namespace ops
