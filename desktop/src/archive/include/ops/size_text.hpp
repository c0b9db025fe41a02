#pragma once
// Byte counts for people, in binary units: "1023 bytes", "1.5 KiB", "16.0 MiB".
#include <cstdint>
#include <string>

namespace ops {

std::string size_for_people(uint64_t bytes);

}  // namespace ops
