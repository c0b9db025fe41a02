#pragma once
// Builds small containers with cheap key derivation, which readers accept (the writer's floor is for
// writing only).
#include <cstring>
#include <string>

#include "kzq/kzq1.hpp"
#include "memory_io.hpp"

namespace kzq_test {

inline kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct ContainerOptions {
  uint32_t chunk_size = 64;
  std::string passphrase = "correct horse";
  uint8_t salt_byte = 1;
  uint8_t prefix_byte = 2;
  size_t piece = 0;  // write the payload in pieces of this size (0: at once)
};

inline std::string make_container(const std::string& payload, const ContainerOptions& options = {}) {
  kzq::Kzq1Header h;
  h.params = {32, 1, 4, options.chunk_size};
  h.salt.fill(options.salt_byte);
  h.nonce_prefix.fill(options.prefix_byte);
  auto keys = kzq::derive_keys(bytes_of(options.passphrase), h.salt, h.params);
  if (!keys) return {};
  h.mac = kzq::kzq1_header_mac(keys->header_mac_key, h.to_bytes());
  testing_support::MemoryWriter out;
  auto hb = h.to_bytes();
  out.data.assign(reinterpret_cast<const char*>(hb.data()), hb.size());
  {
    kzq::Kzq1Writer w(out, std::move(keys->payload), options.chunk_size, hb);
    size_t piece = options.piece ? options.piece : payload.size() + 1;
    for (size_t i = 0; i < payload.size(); i += piece) {
      if (!w.write_all(bytes_of(payload.substr(i, piece)))) return {};
    }
    if (!kzq::seal_chunk(w, true)) return {};
  }
  return out.data;
}

// Opens and reads a whole container; returns the payload or the error's debug form prefixed by "!".
inline std::string open_all(const std::string& file, const std::string& passphrase = "correct horse") {
  auto src = std::make_unique<testing_support::MemoryReader>(bytes_of(file));
  // MemoryReader borrows; keep the bytes alive through `file`.
  auto r = kzq::Kzq1Reader::open(std::move(src), bytes_of(passphrase));
  if (!r) return "!" + r.error().variant_name();
  std::string out;
  uint8_t buf[37];
  for (;;) {
    auto n = r->read(buf);
    if (!n) return "!" + kzq::error_from_io(std::move(n).error()).variant_name();
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

}  // namespace kzq_test
