// Feeds bytes to the zip reader as an archive in memory, then walks every entry the way the extraction
// would: openable check, local header check, and a bounded read through the entry's decrypting reader.
// An input whose first byte is odd instead edits a well-formed sample archive (every kind of entry,
// zip64 records, the extra fields the reader understands), which reaches the deep checks at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"
#include "zip/zipcrypto/zip_crypto.hpp"
#include "kzq/zip_reader.hpp"
#include "../tests/zip_fixtures.hpp"

namespace {

constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxRead = 4096;

void drain(kzq::Reader& r) {
  uint8_t buf[512];
  size_t total = 0;
  while (total < kMaxRead) {
    auto n = r.read(kzq::Bytes(buf, sizeof buf));
    if (!n || *n == 0) return;
    total += *n;
  }
}

void walk_entry(kzq::ZipArchive& zip, const kzq::ZipEntry& e, bool& derived) {
  using namespace kzq;
  if (!check_openable(zip, e).ok() || e.is_dir) return;
  const uint64_t overhead = zip_entry_overhead(e.encryption);
  auto start = check_entry_local_header(zip, e, overhead);
  if (!start.ok()) return;
  SeekableReader& r = *zip.reader;
  if (!r.seek(*start).ok()) return;
  static const uint8_t kPass[] = {'p', 'w'};
  if (const auto* aes = e.encryption.aes()) {
    // A key derivation costs a thousand HMAC rounds: at most one per input, and only in one input of
    // four (those whose length is a multiple of 4), keeps the fuzzer fast.
    if (derived) return;
    derived = true;
    const size_t salt_len = aes_salt_length(aes->strength);
    uint8_t head[kAesMaxSaltLength + kAesVerifierLength];
    if (!read_exact(r, Bytes(head, salt_len + kAesVerifierLength)).ok()) return;
    auto keys = derive_aes_keys(ConstBytes(kPass, sizeof kPass), ConstBytes(head, salt_len), aes->strength);
    if (!keys.ok()) return;
    AesEntryReader reader(std::move(keys->cipher), r, e.compressed_size - overhead);
    drain(reader);
    uint8_t code[kAesCodeLength];
    if (read_exact(r, Bytes(code, sizeof code)).ok()) (void)aes_entry_verify(reader.take_cipher(), code);
  } else if (e.encryption.zipcrypto() != nullptr) {
    uint8_t head[kZipCryptoHeaderLength];
    if (!read_exact(r, Bytes(head, sizeof head)).ok()) return;
    ZipCryptoKeys keys = zipcrypto_init_keys(ConstBytes(kPass, sizeof kPass));
    zipcrypto_decrypt(keys, Bytes(head, sizeof head));
    ZipCryptoReader reader(std::move(keys), r, e.compressed_size - overhead);
    drain(reader);
  } else {
    LimitedReader reader(r, e.compressed_size);
    drain(reader);
  }
}

std::string sample_archive() {
  using namespace zipfix;
  FakeEntry plain;
  plain.name = "plain.txt";
  plain.data = "hello, hello";
  plain.crc = crc_of(plain.data);
  plain.central_extra = timestamp_extra(1600000000) + unicode_path_extra("plain.txt", "pl\xC3\xA4in.txt");
  FakeEntry folder;
  folder.name = "dir/";
  FakeEntry zc;
  zc.name = "zc.bin";
  zc.flags = 0x0009;
  zc.method = 0;
  zc.data = std::string(12, 'h') + "zipcrypto data";
  FakeEntry aes;
  aes.name = "aes.bin";
  aes.flags = 0x0801;
  aes.method = 99;
  aes.data = std::string(8, 's') + "vv" + "ciphertext" + std::string(10, 'c');
  aes.central_extra = aes_extra(1, 1, 0);
  FakeEntry big;
  big.name = "z64.bin";
  big.data = "0123456789";
  big.usize32 = 0xFFFFFFFF;
  big.csize32 = 0xFFFFFFFF;
  std::string values;
  put64(values, 10);
  put64(values, 10);
  big.central_extra = extra(0x0001, values);
  std::string out;
  std::vector<uint32_t> offsets;
  const std::vector<FakeEntry> entries = {plain, folder, zc, aes, big};
  for (const auto& e : entries) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out += local_header(e) + e.data;
  }
  const size_t cd_offset = out.size();
  for (size_t i = 0; i < entries.size(); ++i) out += central_record(entries[i], offsets[i]);
  const size_t cd_size = out.size() - cd_offset;
  const size_t record = out.size();
  EndRecord forced;
  forced.count = 0xFFFF;
  return out + zip64_end_record(entries.size(), cd_size, cd_offset) + zip64_locator(record) +
         end_record(entries.size(), cd_size, cd_offset, forced);
}

// Odd first byte: the rest is a list of (offset high, offset low, value) edits of the sample, and a
// final odd byte out cuts the sample at the last edit's offset.
std::vector<uint8_t> input_archive(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::vector<uint8_t>(data, data + size);
  static const std::string sample = sample_archive();
  std::vector<uint8_t> out(sample.begin(), sample.end());
  size_t last = out.size();
  size_t i = 1;
  for (; i + 3 <= size; i += 3) {
    last = ((size_t{data[i]} << 8) | data[i + 1]) % out.size();
    out[last] = data[i + 2];
  }
  if (i < size && (data[i] & 1) != 0) out.resize(last);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = std::make_unique<kzq::SeekableMemoryReader>(input_archive(data, size));
  auto zip = kzq::open_zip(std::move(source));
  if (!zip.ok()) return 0;
  bool derived = size % 4 != 0;
  const size_t n = std::min(zip->entries.size(), kMaxEntries);
  for (size_t i = 0; i < n; ++i) walk_entry(*zip, zip->entries[i], derived);
  return 0;
}
