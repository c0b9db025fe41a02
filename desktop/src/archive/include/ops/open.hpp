#pragma once
// Extracting a KZQ1 container or a zip into a folder: everything is unpacked and authenticated in a
// hidden staging folder inside the destination first, then the top-level items are moved out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"
#include "ops/progress_model.hpp"

namespace ops {

namespace fs = std::filesystem;

// What happens to a top-level item of the archive whose name is already taken in the destination.
enum class ConflictPolicy : uint8_t {
  Refuse = 0,    // fail (kind Exists) before anything is moved
  Replace = 1,   // the existing file or folder goes, the new item takes its place
  KeepBoth = 2,  // the new item gets a free name "name (2).ext"
};

// Added to a zip's size before it is compared with the free space.
constexpr uint64_t kRoomMargin = 16 * 1024 * 1024;
// Reads of the archive file go through a buffer of this size.
constexpr size_t kArchiveReadBuffer = 8192;

struct OpenedItems {
  // The items moved into the destination, in the order they were moved (byte order of their names).
  std::vector<fs::path> paths;
  // The bytes of extracted file contents.
  uint64_t bytes = 0;
  // After a success: a sentence about what of the hidden staging folder could not be removed, for the
  // caller to pass on; empty when it all went.
  std::string left_behind;
};

// Extracts the archive into `destination` (created when missing). `read_counter`, when given, is
// advanced by every byte read from a KZQ1 archive file, for progress; the call never resets it.
kzq::Result<OpenedItems, CommandError> open_archive(const fs::path& archive, const fs::path& destination,
                                                    kzq::ConstBytes passphrase, ConflictPolicy policy,
                                                    kzq::Control& control, SharedCounter read_counter = nullptr);
// Looks at the destination folder as the run holds it, once it is opened or made and before anything
// is put into it; a failure ends the run with that failure (and a folder the run made goes again).
using DestinationCheck = std::function<kzq::Result<void, CommandError>(const kzq::platform::File& folder)>;

// The same from the archive file opened already (open_archive_file), which is the only descriptor read:
// a caller that checked its fingerprint extracts the very bytes it checked. `archive` names it in
// sentences. The file must be positioned at its start.
kzq::Result<OpenedItems, CommandError> open_archive(kzq::platform::File file, const fs::path& archive,
                                                    const fs::path& destination, kzq::ConstBytes passphrase,
                                                    ConflictPolicy policy, kzq::Control& control,
                                                    SharedCounter read_counter = nullptr,
                                                    const DestinationCheck& check_destination = {});

// Whether the file is a zip (true) or a KZQ1 container (false), from its first bytes; anything else is
// refused. The file is left positioned at its start.
kzq::Result<bool, CommandError> sniff_format(kzq::platform::File& file);

// The zip's file entries in central-directory order with their running uncompressed sizes, and the
// archive file's size as the denominator. Never fails: what cannot be read gives no entries (and a
// denominator of 0 when the file's size cannot be read).
ProgressModel zip_total_size(const fs::path& archive);
// The same from an open archive file, read by position through a descriptor of its own.
ProgressModel zip_total_size(const kzq::platform::File& archive_file);

// The bytes available to this user on the volume of the nearest existing folder at or above the path;
// nothing when there is none or the volume cannot be asked.
std::optional<uint64_t> free_space_at(const fs::path& path);

// Passes reads through and adds every count read to a shared counter.
class CountingReader final : public kzq::Reader {
 public:
  CountingReader(kzq::Reader& inner, SharedCounter counter) : inner_(inner), counter_(std::move(counter)) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override;

 private:
  kzq::Reader& inner_;
  SharedCounter counter_;
};

}  // namespace ops
