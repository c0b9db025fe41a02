/*
 * Serialises, parses and checks the fixed KZQ1 header: magic, version and algorithm bytes, four
 * little-endian 32-bit parameters, the salt, the nonce prefix and an HMAC-SHA256 over everything
 * before the MAC. The same code holds the parameter bounds, the writer's cost floor and the layout
 * of each chunk's nonce. check_kzq1_header leaves the MAC unchecked, since that needs the key
 * derived from the passphrase.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "kzq/kzq1.hpp"

namespace kzq {

namespace {

// Little-endian, so 65536 becomes 00 00 01 00.
void put_u32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kMaxLanes = 16;
constexpr uint32_t kMaxPasses = 64;
// 1048576 KiB is 1 GiB, and kMaxChunk below is 16 MiB.
constexpr uint32_t kMaxMemoryKib = 1048576;
constexpr uint32_t kMinChunk = 16;
constexpr uint32_t kMaxChunk = 16777216;
constexpr uint32_t kFloorMemoryKib = 65536;
constexpr uint32_t kFloorPasses = 3;

}  // namespace

// Bytes 0 to 3 hold the magic; 4 to 7 the version, KDF, cipher and reserved bytes; 8 to 23 memory,
// passes, lanes and chunk size; then the salt from 24, the nonce prefix, and the MAC from byte 47.
Kzq1HeaderBytes Kzq1Header::to_bytes() const {
  Kzq1HeaderBytes b{};
  std::memcpy(b.data(), kKzq1Magic, 4);
  b[4] = version;
  b[5] = kdf_id;
  b[6] = cipher_id;
  b[7] = reserved;
  put_u32le(&b[8], params.memory_kib);
  put_u32le(&b[12], params.passes);
  put_u32le(&b[16], params.lanes);
  put_u32le(&b[20], params.chunk_size);
  std::memcpy(&b[24], salt.data(), salt.size());
  std::memcpy(&b[kKzq1NoncePrefixOffset], nonce_prefix.data(), nonce_prefix.size());
  std::memcpy(&b[47], mac.data(), mac.size());
  return b;
}

std::optional<std::string> kzq1_bounds_problem(const Kzq1Params& p) {
  if (p.lanes < 1 || p.lanes > kMaxLanes) {
    return "Argon2id lanes must be 1 to " + std::to_string(kMaxLanes) + ", not " + std::to_string(p.lanes);
  }
  if (p.passes < 1 || p.passes > kMaxPasses) {
    return "Argon2id iterations must be 1 to " + std::to_string(kMaxPasses) + ", not " + std::to_string(p.passes);
  }
  // Lanes are already known to be 1 to 16 here, so 4 lanes need at least 32 KiB.
  if (static_cast<uint64_t>(p.memory_kib) < 8ull * p.lanes || p.memory_kib > kMaxMemoryKib) {
    return "Argon2id memory must be 8 x lanes to " + std::to_string(kMaxMemoryKib) + " KiB, not " +
           std::to_string(p.memory_kib);
  }
  if (p.chunk_size < kMinChunk || p.chunk_size > kMaxChunk) {
    return "chunk size must be " + std::to_string(kMinChunk) + " to " + std::to_string(kMaxChunk) + " bytes, not " +
           std::to_string(p.chunk_size);
  }
  return std::nullopt;
}

std::optional<std::string> kzq1_floor_problem(const Kzq1Params& p) {
  // Only the writer applies this; a reader accepts any cost within the bounds.
  if (p.memory_kib < kFloorMemoryKib || p.passes < kFloorPasses) {
    return "Argon2id costs are below the writer's floor of " + std::to_string(kFloorMemoryKib) + " KiB and " +
           std::to_string(kFloorPasses) + " passes (got " + std::to_string(p.memory_kib) + " KiB, " +
           std::to_string(p.passes) + " passes)";
  }
  return std::nullopt;
}

ArchiveResult<Kzq1Header> check_kzq1_header(std::span<const uint8_t, kKzq1HeaderSize> b) {
  if (std::memcmp(b.data(), kKzq1Magic, 4) != 0) return ArchiveError::unsupported("not a KZQ1 file");
  Kzq1Header h;
  h.version = b[4];
  h.kdf_id = b[5];
  h.cipher_id = b[6];
  h.reserved = b[7];
  if (h.version != 1) {
    return ArchiveError::unsupported("KZQ1 version " + std::to_string(h.version) + " (this reader reads version 1)");
  }
  if (h.kdf_id != 1 || h.cipher_id != 1 || h.reserved != 0) {
    return ArchiveError::unsupported("a KZQ1 algorithm identifier is not one this reader knows");
  }
  h.params = {get_u32le(&b[8]), get_u32le(&b[12]), get_u32le(&b[16]), get_u32le(&b[20])};
  // Out-of-bounds costs are refused as unsupported before key derivation spends any memory or time
  // on them.
  if (auto problem = kzq1_bounds_problem(h.params)) return ArchiveError::unsupported(*problem);
  std::memcpy(h.salt.data(), &b[24], h.salt.size());
  std::memcpy(h.nonce_prefix.data(), &b[kKzq1NoncePrefixOffset], h.nonce_prefix.size());
  std::memcpy(h.mac.data(), &b[47], h.mac.size());
  return h;
}

// The counter sits big-endian in bytes 7 to 10 and the last flag in byte 11, so counter 0x01020304
// sealed as last gives 01 02 03 04 01. The flag makes a final chunk's nonce differ from the
// non-final nonce for the same counter.
std::array<uint8_t, kGcmNonceSize> chunk_nonce(std::span<const uint8_t, kKzq1NoncePrefixSize> prefix, uint32_t counter,
                                               bool last) {
  std::array<uint8_t, kGcmNonceSize> n{};
  std::memcpy(n.data(), prefix.data(), prefix.size());
  n[7] = static_cast<uint8_t>(counter >> 24);
  n[8] = static_cast<uint8_t>(counter >> 16);
  n[9] = static_cast<uint8_t>(counter >> 8);
  n[10] = static_cast<uint8_t>(counter);
  n[11] = last ? 1 : 0;
  return n;
}

std::array<uint8_t, kKzq1MacSize> kzq1_header_mac(const SecretBytes& mac_key,
                                                  std::span<const uint8_t, kKzq1HeaderSize> header) {
  std::array<uint8_t, kKzq1MacSize> mac{};
  unsigned int len = 0;
  // 47 bytes: everything before the MAC field, so the MAC never covers itself.
  HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()), header.data(), 47, mac.data(), &len);
  return mac;
}

}  // namespace kzq
