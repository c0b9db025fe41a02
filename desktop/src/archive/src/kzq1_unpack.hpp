#pragma once
// Unpacking a KZQ1 container into a new folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "ops/open.hpp"
#include "ops/progress_model.hpp"

namespace ops::detail {

// A container whose header and passphrase have been checked, ready to hand out its payload. It reads
// the archive file through `counting`, so it must not outlive that file.
struct OpenedKzq1 {
  OpenedKzq1(kzq::platform::File& archive, SharedCounter counter) : counting(archive, std::move(counter)) {}
  OpenedKzq1(const OpenedKzq1&) = delete;
  OpenedKzq1& operator=(const OpenedKzq1&) = delete;

  CountingReader counting;
  std::optional<kzq::Kzq1Reader> reader;  // reads through `counting`, so it is dropped first
};

// Reads the header from the file's current position (counting every byte read into `counter`),
// derives the keys (a stop during that ends it at once as Cancelled) and checks the passphrase.
// Nothing is written.
kzq::ArchiveResult<std::unique_ptr<OpenedKzq1>> open_kzq1(kzq::platform::File& archive, kzq::ConstBytes passphrase,
                                                          kzq::Control& control, const SharedCounter& counter);

// Unpacks the opened container's files and folders into the library's staging folder beside the
// folder `name` of the open folder `parent` and, once the container is authenticated to its end,
// renames that to `name`. `folder` is its path, for messages. Returns the bytes written into files.
kzq::ArchiveResult<uint64_t> unpack_kzq1(std::unique_ptr<OpenedKzq1> opened, const kzq::platform::File& parent,
                                         const std::filesystem::path& name, const std::filesystem::path& folder,
                                         kzq::Control& control);

}  // namespace ops::detail
