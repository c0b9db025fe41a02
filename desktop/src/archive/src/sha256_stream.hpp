#pragma once
// SHA-256 over a whole stream, read in 64 KiB blocks.
#include <string>

#include "kzq/io.hpp"
#include "kzq/io_error.hpp"

namespace ops::detail {

// The hexadecimal digest of everything the reader gives; interrupted reads are repeated.
kzq::IoResult<std::string> sha256_stream(kzq::Reader& reader);

}  // namespace ops::detail
