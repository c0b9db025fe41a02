/*
 * Writes the payload of a KZQ1 container. start_kzq1 builds and writes the header, and Kzq1Writer
 * gathers the written bytes into chunk-sized plaintext, sealing each full chunk in place before
 * writing it out with its tag. A full chunk is sealed only when more data arrives. The chunk still
 * buffered at the end is therefore sealed as last by a separate seal_chunk(w, true) call, which
 * the caller must make.
 */
#include <algorithm>
#include <cstring>

#include "kzq/control.hpp"
#include "kzq/kzq1.hpp"

namespace kzq {

Kzq1Writer::Kzq1Writer(Writer& output, AesGcm cipher, uint32_t chunk_size, const Kzq1HeaderBytes& header)
    : output_(output), cipher_(std::move(cipher)), chunk_size_(chunk_size), header_(header) {
  // Room for one chunk and its tag, so a chunk is sealed in place and written in one call.
  plain_.assign(static_cast<size_t>(chunk_size_) + kGcmTagSize, 0);
}

Kzq1Writer::~Kzq1Writer() {
  // Pass on what the output buffers; the container is incomplete anyway and the caller removes it.
  (void)output_.flush();
}

IoResult<size_t> Kzq1Writer::write(ConstBytes data) {
  size_t taken = 0;
  while (taken < data.size()) {
    // Sealing waits until a byte beyond the full chunk arrives, so the final chunk is empty only
    // when nothing was written at all.
    if (filled_ == chunk_size_) {
      auto sealed = seal_chunk(*this, false);
      if (!sealed) return into_io_error(std::move(sealed).error());
    }
    size_t n = std::min(data.size() - taken, static_cast<size_t>(chunk_size_) - filled_);
    std::memcpy(plain_.data() + filled_, data.data() + taken, n);
    filled_ += n;
    taken += n;
  }
  return taken;
}

IoResult<void> Kzq1Writer::flush() { return output_.flush(); }

ArchiveResult<void> seal_chunk(Kzq1Writer& w, bool last) {
  if (w.failed_) return ArchiveError::invalid_input("an earlier write failed");
  // Set before any step can fail and cleared only at the end, so any error leaves the writer
  // refusing further chunks.
  w.failed_ = true;
  auto nonce = chunk_nonce(
      std::span<const uint8_t, kKzq1NoncePrefixSize>(w.header_.data() + kKzq1NoncePrefixOffset, kKzq1NoncePrefixSize),
      w.counter_, last);
  Bytes data(w.plain_.data(), w.filled_);
  // The tag goes right after the data, so the chunk and its tag go out in one write.
  std::span<uint8_t, kGcmTagSize> tag(w.plain_.data() + w.filled_, kGcmTagSize);
  // The whole header, MAC included, is the associated data, just as the reader supplies it.
  if (!w.cipher_.seal(nonce, w.header_, data, tag)) {
    return ArchiveError::invalid_input("chunk too large for AES-GCM");
  }
  auto written = w.output_.write_all(ConstBytes(w.plain_.data(), w.filled_ + kGcmTagSize));
  if (!written) return error_from_io(std::move(written).error());
  w.filled_ = 0;
  if (!last) {
    // The last chunk does not advance the counter. At UINT32_MAX the chunk has already been
    // written, but failed_ stays set, so no later chunk can reuse its nonce.
    if (w.counter_ == UINT32_MAX) return ArchiveError::invalid_input("the payload exceeds 2^32 chunks");
    ++w.counter_;
  }
  w.failed_ = false;
  return {};
}

}  // namespace kzq

namespace kzq {

ArchiveResult<Kzq1Writer> start_kzq1(Writer& output, ConstBytes passphrase, const Kzq1Params& params) {
  Kzq1Header header;
  header.params = params;
  KZQ_TRY(random_fill(header.salt));
  KZQ_TRY(random_fill(header.nonce_prefix));
  // The writer enforces the cost floor on top of the bounds; the reader checks only the bounds.
  if (auto problem = kzq1_bounds_problem(params)) return ArchiveError::invalid_input(*problem);
  if (auto problem = kzq1_floor_problem(params)) return ArchiveError::invalid_input(*problem);
  if (passphrase.empty()) return ArchiveError::invalid_input("the passphrase is empty");
  KZQ_TRY_ASSIGN(Kzq1Keys keys, derive_keys(passphrase, header.salt, params));
  Kzq1HeaderBytes bytes = header.to_bytes();
  // The MAC covers only the bytes before the MAC field, so serialising before the MAC is set is
  // enough; the header is serialised again to include it.
  header.mac = kzq1_header_mac(keys.header_mac_key, bytes);
  wipe_secret(keys.header_mac_key);
  bytes = header.to_bytes();
  auto written = output.write_all(bytes);
  if (!written) return error_from_io(std::move(written).error());
  return Kzq1Writer(output, std::move(keys.payload), params.chunk_size, bytes);
}

}  // namespace kzq
