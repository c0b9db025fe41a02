#pragma once
// The two key-derivation steps of a container, apart so they can be checked against published vectors.
#include "kzq/archive_error.hpp"
#include "kzq/io.hpp"
#include "kzq/kzq1.hpp"

namespace kzq {

// Argon2id version 1.3, no secret and no associated data, one thread per lane.
ArchiveResult<void> argon2id_raw(ConstBytes passphrase, ConstBytes salt, const Kzq1Params& params, Bytes out);
// HKDF-SHA256 (extract and expand).
bool hkdf_sha256(ConstBytes ikm, ConstBytes salt, ConstBytes info, Bytes out);

}  // namespace kzq
