/*
 * Exercises the chunk layer of KZQ1 containers. The payload is cut into 64-byte chunks, each
 * stored after the header as ciphertext plus a 16-byte tag, and the last chunk is marked final.
 * Containers come from make_container and are read back through open_all, which turns each error
 * into its debug text so that cases compare as strings. The tests cover sizes around chunk edges,
 * the ways a file can be cut or altered, how the reader and writer behave after a failure, and how
 * finish_kzq1_reader drains a reader to the authenticated end.
 */
#include <gtest/gtest.h>

#include "kzq/kzq1.hpp"
#include "kzq1_test_util.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using namespace kzq;
using kzq_test::bytes_of;
using kzq_test::ContainerOptions;
using kzq_test::make_container;
using kzq_test::open_all;
using testing_support::MemoryReader;

namespace {

// Matches make_container's default chunk size, so the sizes computed here agree with the files it
// builds.
constexpr uint32_t kChunk = 64;
constexpr size_t kHeader = kKzq1HeaderSize;
// One full chunk as stored: 64 bytes of ciphertext and its 16-byte tag, 80 bytes in all.
constexpr size_t kSealed = kChunk + kGcmTagSize;

// Fails on the n-th write.
class FailingWriter final : public Writer {
 public:
  // fail_at counts from 1; a number no call reaches means the writer never fails.
  explicit FailingWriter(int fail_at) : fail_at_(fail_at) {}
  IoResult<size_t> write(ConstBytes d) override {
    // Only the call whose number equals fail_at fails; every other call reports the whole buffer
    // written but keeps none of it.
    if (++calls_ == fail_at_) return IoError::from_os(ENOSPC);
    return d.size();
  }

 private:
  int fail_at_;
  int calls_ = 0;
};

}  // namespace

TEST(Kzq1Chunks, RoundTripsAtChunkEdges) {
  for (size_t len : {size_t{0}, size_t{1}, size_t{kChunk - 1}, size_t{kChunk}, size_t{kChunk + 1}, size_t{3 * kChunk},
                     size_t{3 * kChunk + 5}}) {
    std::string payload = testing_support::pseudo_random_bytes(len, len);
    std::string file = make_container(payload);
    // An empty payload still gets one empty final chunk; otherwise the count rounds up. For
    // example, 197 bytes give 4 chunks (64, 64, 64, 5), and 64 bytes give exactly one full chunk
    // with no empty chunk after it.
    size_t chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
    EXPECT_EQ(file.size(), kHeader + len + 16 * chunks) << len;
    EXPECT_EQ(open_all(file), payload) << len;
    // The same bytes whatever the pieces the payload arrives in.
    ContainerOptions bytewise;
    // Feeding one byte per write must give the identical file, so the writer's output does not
    // depend on how the input is split.
    bytewise.piece = 1;
    EXPECT_EQ(make_container(payload, bytewise), file) << len;
  }
}

TEST(Kzq1Chunks, TruncationsAndTampers) {
  const std::string payload = testing_support::pseudo_random_bytes(2 * kChunk + 20, 7);
  const std::string file = make_container(payload);  // chunks of 80, 80 and 36 bytes
  // Two full sealed chunks plus a 20-byte final chunk with its tag.
  ASSERT_EQ(file.size(), kHeader + 2 * kSealed + 36);
  // Holds exactly one full chunk, which is also the final one.
  const std::string single = make_container(std::string(kChunk, 'x'));
  ContainerOptions other_prefix;
  other_prefix.prefix_byte = 9;
  // Same passphrase and salt but a different nonce prefix, so its chunks are well-formed yet
  // cannot authenticate under this file's nonces.
  const std::string sibling = make_container(payload, other_prefix);

  auto cut = [&](size_t n) { return file.substr(0, n); };
  auto flip = [&](size_t at) {
    std::string f = file;
    // XOR with 0x40 changes one bit, so each tampered file differs from the good one in a single
    // byte.
    f[at] = static_cast<char>(f[at] ^ 0x40);
    return f;
  };
  // Exchanges the first two chunks. Each keeps a valid tag, but the chunk index in the nonce no
  // longer matches, so the first one read fails.
  std::string swapped = file.substr(0, kHeader) + file.substr(kHeader + kSealed, kSealed) +
                        file.substr(kHeader, kSealed) + file.substr(kHeader + 2 * kSealed);
  // Keeps this file's first chunk and takes every later byte from the sibling.
  std::string foreign = file.substr(0, kHeader + kSealed) + sibling.substr(kHeader + kSealed);

  struct Case {
    const char* name;
    std::string file;
    const char* expect;
  };
  // Cut points step through the second chunk. Up to 15 bytes cannot hold a tag, and exactly 16
  // bytes is a tag with no ciphertext, reported as an empty final chunk after earlier chunks. At
  // 17 bytes the chunk is long enough to be tried, and it fails authentication.
  Case cases[] = {
      {"header only", cut(kHeader), "!Damaged(\"the file ends before its final chunk\")"},
      {"at a chunk boundary", cut(kHeader + kSealed), "!Damaged(\"the file is cut short after a chunk boundary\")"},
      {"1 byte into the next chunk", cut(kHeader + kSealed + 1), "!Damaged(\"the final chunk is cut short\")"},
      {"15 bytes into the next chunk", cut(kHeader + kSealed + 15), "!Damaged(\"the final chunk is cut short\")"},
      {"16 bytes into the next chunk", cut(kHeader + kSealed + 16), "!Damaged(\"the final chunk is empty\")"},
      {"17 bytes into the next chunk", cut(kHeader + kSealed + 17), "!Damaged(\"a chunk failed authentication\")"},
      {"one byte short", cut(file.size() - 1), "!Damaged(\"a chunk failed authentication\")"},
      {"one byte appended", file + "x", "!Damaged(\"a chunk failed authentication\")"},
      {"flipped ciphertext", flip(kHeader + 3), "!Damaged(\"a chunk failed authentication\")"},
      {"flipped tag", flip(file.size() - 1), "!Damaged(\"a chunk failed authentication\")"},
      {"swapped chunks", swapped, "!Damaged(\"a chunk failed authentication\")"},
      {"chunk of another container", foreign, "!Damaged(\"a chunk failed authentication\")"},
      {"single full chunk cut to its tag", single.substr(0, kHeader + 16),
       "!Damaged(\"a chunk failed authentication\")"},
  };
  for (auto& c : cases) EXPECT_EQ(open_all(c.file), c.expect) << c.name;
}

TEST(Kzq1Chunks, NoPlaintextOfAFailedChunkIsHandedOut) {
  std::string payload(2 * kChunk + 10, 'p');
  std::string file = make_container(payload);
  // Byte 2 of the second chunk's ciphertext.
  file[kHeader + kSealed + 2] ^= 1;  // second chunk
  auto r = Kzq1Reader::open(std::make_unique<MemoryReader>(bytes_of(file)), bytes_of("correct horse"));
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf(1000, 0);
  auto first = r->read(buf);
  ASSERT_TRUE(first);
  // The buffer has room for 1000 bytes, yet the read yields only the first chunk's 64 bytes,
  // before the damaged chunk is touched.
  EXPECT_EQ(*first, kChunk);
  // Zeroing first lets the loop below prove that the failed read left no decrypted bytes in the
  // buffer.
  std::fill(buf.begin(), buf.end(), 0);
  auto second = r->read(buf);
  ASSERT_FALSE(second);
  EXPECT_EQ(error_from_io(std::move(second).error()).text(), "a chunk failed authentication");
  for (auto b : buf) ASSERT_EQ(b, 0);
  EXPECT_EQ(r->state(), Kzq1Reader::State::Failed);
  // Every later read fails, whatever its size.
  for (size_t n : {size_t{0}, size_t{1000}}) {
    // Even a zero-length read reports the earlier failure instead of succeeding with 0.
    auto again = r->read(Bytes(buf.data(), n));
    ASSERT_FALSE(again);
    EXPECT_EQ(error_from_io(std::move(again).error()).text(), "an earlier chunk failed");
  }
}

TEST(Kzq1Chunks, EmptyPayloadEndsAtOnce) {
  std::string file = make_container("");
  // The header plus one empty final chunk that is only its 16-byte tag.
  EXPECT_EQ(file.size(), 95u);
  auto r = Kzq1Reader::open(std::make_unique<MemoryReader>(bytes_of(file)), bytes_of("correct horse"));
  ASSERT_TRUE(r);
  uint8_t buf[8];
  auto n = r->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(r->state(), Kzq1Reader::State::Ended);
}

TEST(Kzq1Chunks, FinishReadsToTheProvenEnd) {
  std::string payload(3 * kChunk, 'q');
  std::string file = make_container(payload);
  auto open = [&](const std::string& f) {
    return Kzq1Reader::open(std::make_unique<MemoryReader>(bytes_of(f)), bytes_of("correct horse"));
  };
  {
    auto r = open(file);
    ASSERT_TRUE(r);
    uint8_t buf[10];
    ASSERT_TRUE(r->read(buf));  // a consumer that stops early, as a tar reader does at its end blocks
    // Succeeds only because finishing reaches and authenticates the final chunk after the 10 bytes
    // already read.
    EXPECT_TRUE(finish_kzq1_reader(std::move(*r)));
  }
  {
    // Two full chunks remain and neither is marked final, so finishing must refuse to treat the
    // file as complete.
    const std::string cut = file.substr(0, kHeader + 2 * kSealed);  // the reader only views these bytes
    auto r = open(cut);
    ASSERT_TRUE(r);
    auto done = finish_kzq1_reader(std::move(*r));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "the file is cut short after a chunk boundary");
  }
}

TEST(Kzq1Chunks, WriterSealsOnlyWhenMoreArrivesAndStaysFailed) {
  Kzq1Header h;
  // Memory, iterations, lanes, chunk size; 32 KiB is the smallest memory the bounds allow for 4
  // lanes (8 × 4).
  h.params = {32, 1, 4, kChunk};
  auto keys = derive_keys(bytes_of("pw"), h.salt, h.params);
  ASSERT_TRUE(keys);
  {
    testing_support::MemoryWriter out;
    // Kzq1Writer emits chunks only; the header bytes are passed in, not written, which is why out
    // stays empty below.
    Kzq1Writer w(out, std::move(keys->payload), kChunk, h.to_bytes());
    ASSERT_TRUE(w.write_all(bytes_of(std::string(kChunk, 'a'))));
    // An empty write seals nothing.
    ASSERT_TRUE(w.write_all(ConstBytes()));
    EXPECT_TRUE(out.data.empty());  // a full buffer waits: it may be the final chunk
    ASSERT_TRUE(w.write_all(bytes_of("b")));
    // Only the first chunk is sealed; "b" stays buffered as the possible final chunk.
    EXPECT_EQ(out.data.size(), kSealed);
  }
  auto keys2 = derive_keys(bytes_of("pw"), h.salt, h.params);
  ASSERT_TRUE(keys2);
  // The first write the sink sees is the seal of the full chunk when "b" arrives, so that write is
  // the one that fails.
  FailingWriter failing(1);
  Kzq1Writer w(failing, std::move(keys2->payload), kChunk, h.to_bytes());
  ASSERT_TRUE(w.write_all(bytes_of(std::string(kChunk, 'a'))));
  auto first = w.write_all(bytes_of("b"));
  ASSERT_FALSE(first);
  EXPECT_EQ(error_from_io(std::move(first).error()).io_error().os_code(), ENOSPC);
  // After a failed write, sealing is refused with InvalidInput rather than retried on the sink.
  auto second = seal_chunk(w, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().variant_name(), "InvalidInput(\"an earlier write failed\")");
}
