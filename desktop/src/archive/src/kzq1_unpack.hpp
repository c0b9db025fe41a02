#pragma once
// Unpacking a KZQ1 container into a new folder.
#include <cstdint>
#include <filesystem>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/platform.hpp"
#include "ops/progress_model.hpp"

namespace ops::detail {

// Reads the container from the file's current position (counting every byte read into `counter`),
// unpacks its files and folders into the library's staging folder beside `folder` and, once the
// container is authenticated to its end, renames that to `folder`. Returns the bytes written into files.
kzq::ArchiveResult<uint64_t> unpack_kzq1(kzq::platform::File& archive, const std::filesystem::path& folder,
                                         kzq::ConstBytes passphrase, kzq::Control& control,
                                         const SharedCounter& counter);

}  // namespace ops::detail
