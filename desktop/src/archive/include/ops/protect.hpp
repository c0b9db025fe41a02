#pragma once
// Writing an encrypted archive from files and folders, and the walks that size such inputs for
// progress reports.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kzq/control.hpp"
#include "kzq/io.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"
#include "ops/progress_model.hpp"

namespace ops {

namespace fs = std::filesystem;

// Bytes between the library's writer and the archive file.
constexpr size_t kProtectBufferSize = 65536;

// Runs once the archive is complete and on the disk, just before it is moved into place. A failure
// ends the run with that error: the archive is deleted and nothing at the output changes.
using BeforeMove = std::function<kzq::Result<void, CommandError>()>;

// Writes the inputs (in the order given) as one archive at `output`: the compatible zip when `zip`,
// else a KZQ1 container. The archive is written to a hidden temporary file beside the output, synced,
// and only then moved into place; it replaces an existing file only when `overwrite`, and never one of
// the inputs. A failed or cancelled run leaves nothing behind; the cancel flag is looked at once more
// just before the move. The result is the archive's size in bytes. `fingerprint`, when given, receives
// the SHA-256 (lower-case hexadecimal) of the archive's bytes, hashed as they are written, so the
// archive need not be read again for it; it is set only when the run succeeds and the hash did not fail.
kzq::Result<uint64_t, CommandError> protect_inputs(const std::vector<fs::path>& inputs, const fs::path& output,
                                                   kzq::ConstBytes passphrase, bool zip, bool overwrite,
                                                   kzq::Control& control, const BeforeMove& before_move = {},
                                                   std::optional<std::string>* fingerprint = nullptr);

// Every regular file at or under the inputs, named as in the archive ("input/child/file"), in walk
// order, with its running size; symbolic links and anything unreadable are left out. Only names and
// ends are filled in.
ProgressModel collect_inputs(const std::vector<fs::path>& inputs);

// The number of regular files at or under the path; links are not followed, what cannot be read counts 0.
uint64_t count_files(const fs::path& path);
// The bytes of the regular files at or under the path, counted like count_files.
uint64_t tree_size(const fs::path& path);

}  // namespace ops
