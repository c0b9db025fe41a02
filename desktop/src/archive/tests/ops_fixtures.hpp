#pragma once
// Fixtures for the operation tests: hand-made tar streams and KZQ1 containers sealed with cheap key
// derivation (readers accept any costs within bounds; only writing has a floor), so a test can open
// many archives without paying the full Argon2id cost each time.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

namespace ops_test {

namespace fs = std::filesystem;

inline kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// One 512-byte header, GNU magic unless `ustar` is set, checksum filled in.
inline std::string tar_header(const std::string& name, char type, uint64_t size, uint64_t mtime = 0,
                              const std::string& link = "", bool ustar = false, const std::string& prefix = "") {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", 0644u);
  std::snprintf(h.data() + 108, 8, "%07o", 0u);
  std::snprintf(h.data() + 116, 8, "%07o", 0u);
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h.data() + 136, 12, "%011llo", static_cast<unsigned long long>(mtime));
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  if (ustar) {
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(h.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
  } else {
    std::memcpy(h.data() + 257, "ustar  ", 8);
  }
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// The header with another mode and its checksum made right again.
inline std::string with_mode(std::string h, unsigned mode) {
  std::snprintf(h.data() + 100, 8, "%07o", mode);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

inline std::string tar_pad(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

inline std::string tar_file(const std::string& name, const std::string& data, uint64_t mtime = 0) {
  return tar_header(name, '0', data.size(), mtime) + tar_pad(data);
}

inline std::string tar_dir(const std::string& name) { return tar_header(name, '5', 0); }

inline std::string tar_long_name(const std::string& name) {
  return tar_header("././@LongLink", 'L', name.size() + 1) + tar_pad(name + '\0');
}

inline std::string tar_end() { return std::string(1024, '\0'); }

const std::string kPassphrase = "correct horse battery staple";

// A KZQ1 container around `payload`, with Argon2id at 32 KiB and 1 pass.
inline std::string seal_cheap(const std::string& payload, const std::string& passphrase = kPassphrase,
                              uint32_t chunk_size = 4096) {
  kzq::Kzq1Header h;
  h.params = {32, 1, 4, chunk_size};
  if (!kzq::platform::fill_random(h.salt) || !kzq::platform::fill_random(h.nonce_prefix)) return {};
  auto keys = kzq::derive_keys(bytes_of(passphrase), h.salt, h.params);
  if (!keys) return {};
  h.mac = kzq::kzq1_header_mac(keys->header_mac_key, h.to_bytes());
  testing_support::MemoryWriter out;
  auto hb = h.to_bytes();
  out.data.assign(reinterpret_cast<const char*>(hb.data()), hb.size());
  kzq::Kzq1Writer writer(out, std::move(keys->payload), chunk_size, hb);
  if (!writer.write_all(bytes_of(payload)) || !kzq::seal_chunk(writer, true)) return {};
  return out.data;
}

// Names in a folder, sorted; "" stands for a folder that is gone.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path under `dir`, relative, with "/" after folders and "@" after links, sorted.
inline std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      rel += "@";
    } else if (it->is_directory()) {
      rel += "/";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ops_test

namespace ops_test {

inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put32(s, static_cast<uint32_t>(v >> 32));
}

// A zip of one deflated empty file whose central directory claims `claimed` bytes uncompressed: what
// the room check believes, whatever the data holds.
inline std::string zip_claiming(const std::string& name, uint64_t claimed) {
  const std::string data("\x03\x00", 2);  // an empty deflate stream
  std::string z;
  put32(z, 0x04034b50);
  put16(z, 45);
  put16(z, 0);
  put16(z, 8);
  put32(z, 0);
  put32(z, 0);  // crc
  put32(z, static_cast<uint32_t>(data.size()));
  put32(z, 0);
  put16(z, static_cast<uint16_t>(name.size()));
  put16(z, 0);
  z += name + data;
  const uint32_t cd_offset = static_cast<uint32_t>(z.size());
  std::string cd;
  put32(cd, 0x02014b50);
  put16(cd, 45);
  put16(cd, 45);
  put16(cd, 0);
  put16(cd, 8);
  put32(cd, 0);
  put32(cd, 0);
  put32(cd, static_cast<uint32_t>(data.size()));
  put32(cd, 0xFFFFFFFF);  // the size is in the zip64 field
  put16(cd, static_cast<uint16_t>(name.size()));
  put16(cd, 12);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, 0);
  put32(cd, 0);
  put32(cd, 0);  // local header offset
  cd += name;
  put16(cd, 0x0001);
  put16(cd, 8);
  put64(cd, claimed);
  z += cd;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 1);
  put16(z, 1);
  put32(z, static_cast<uint32_t>(cd.size()));
  put32(z, cd_offset);
  put16(z, 0);
  return z;
}

struct StoredEntry {
  std::string name;  // a folder's ends in '/'
  std::string data;
  bool wrong_crc = false;
};

// A zip of stored (uncompressed, unencrypted) entries, in the given order.
inline std::string stored_zip(const std::vector<StoredEntry>& entries) {
  std::string z;
  std::string cd;
  for (const StoredEntry& e : entries) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.wrong_crc) crc ^= 1;
    const uint32_t offset = static_cast<uint32_t>(z.size());
    auto fields = [&](std::string& s) {
      put16(s, 0);     // flags
      put16(s, 0);     // stored
      put16(s, 0);     // time
      put16(s, 0x21);  // date
      put32(s, crc);
      put32(s, static_cast<uint32_t>(e.data.size()));
      put32(s, static_cast<uint32_t>(e.data.size()));
      put16(s, static_cast<uint16_t>(e.name.size()));
      put16(s, 0);
    };
    put32(z, 0x04034b50);
    put16(z, 20);
    fields(z);
    z += e.name + e.data;
    put32(cd, 0x02014b50);
    put16(cd, 20);
    put16(cd, 20);
    fields(cd);
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, 0);  // external attributes
    put32(cd, offset);
    cd += e.name;
  }
  const uint32_t cd_offset = static_cast<uint32_t>(z.size());
  z += cd;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, static_cast<uint16_t>(entries.size()));
  put16(z, static_cast<uint16_t>(entries.size()));
  put32(z, static_cast<uint32_t>(cd.size()));
  put32(z, cd_offset);
  put16(z, 0);
  return z;
}

// A KZQ1 header asking for `memory_kib` and `passes` on one lane, then an empty final chunk: its MAC
// matches no passphrase, so only a stop can end its opening before the whole derivation.
inline std::string forged_kzq1(uint32_t memory_kib, uint32_t passes) {
  kzq::Kzq1Header header;
  header.params = {memory_kib, passes, 1, 1048576};
  const kzq::Kzq1HeaderBytes bytes = header.to_bytes();
  return std::string(bytes.begin(), bytes.end()) + std::string(16, '\0');
}

}  // namespace ops_test
