/*
 * Opens a KZQ1 container for reading: it checks and authenticates the fixed-size header, then
 * decrypts the payload chunk by chunk as read asks for it. Each chunk is opened with a nonce built
 * from the header's prefix, a counter and a last-chunk flag, with the whole header as associated
 * data. Reordered, dropped, appended or truncated chunks therefore fail authentication. A one-byte
 * look-ahead decides whether a chunk is the last, a failure makes the reader stay failed, and
 * finish_kzq1_reader drains a reader so that every remaining chunk gets checked.
 */
#include <algorithm>
#include <openssl/crypto.h>

#include <cstring>

#include "kzq/control.hpp"
#include "kzq/kzq1.hpp"

namespace kzq {

ArchiveResult<Kzq1Reader> Kzq1Reader::open(std::unique_ptr<Reader> source, ConstBytes passphrase,
                                           const Control* control) {
  Kzq1HeaderBytes bytes{};
  auto got = read_full(*source, bytes);
  if (!got) return error_from_io(std::move(got).error());
  // The magic is checked before the length, so a short file that is not KZQ1 is reported as
  // unsupported rather than damaged.
  if (*got < 4 || std::memcmp(bytes.data(), kKzq1Magic, 4) != 0) {
    return ArchiveError::unsupported("not a KZQ1 file");
  }
  if (*got < kKzq1HeaderSize) return ArchiveError::damaged("the header is cut short");
  KZQ_TRY_ASSIGN(Kzq1Header header, check_kzq1_header(bytes));
  // With a Control the Argon2id run can be cancelled; without one it runs to the end on this
  // thread.
  KZQ_TRY_ASSIGN(Kzq1Keys keys, control != nullptr ? derive_keys(passphrase, header.salt, header.params, *control)
                                                   : derive_keys(passphrase, header.salt, header.params));
  auto mac = kzq1_header_mac(keys.header_mac_key, bytes);
  // Constant-time comparison. The MAC key comes from the passphrase, so a wrong passphrase and an
  // altered header both end up here.
  bool matches = CRYPTO_memcmp(mac.data(), header.mac.data(), kKzq1MacSize) == 0;
  secure_zero(mac.data(), mac.size());
  if (!matches) return ArchiveError::wrong_passphrase();
  return Kzq1Reader(std::move(source), std::move(keys.payload), header, bytes);
}

Kzq1Reader::Kzq1Reader(std::unique_ptr<Reader> source, AesGcm cipher, Kzq1Header header, const Kzq1HeaderBytes& bytes)
    : source_(std::move(source)),
      cipher_(std::move(cipher)),
      header_(header),
      header_bytes_(bytes),
      chunk_size_(header.params.chunk_size) {
  // One byte more than a sealed chunk and its tag, so a single read also shows whether anything
  // follows the chunk.
  chunk_.assign(static_cast<size_t>(chunk_size_) + kGcmTagSize + 1, 0);
  plain_.assign(chunk_size_, 0);
}

void Kzq1Reader::end() {
  state_ = State::Ended;
  win_start_ = win_end_ = 0;
  // The buffers' allocator wipes them as they are released.
  SecureBuffer().swap(chunk_);
  SecureBuffer().swap(plain_);
}

IoResult<size_t> Kzq1Reader::read(Bytes dest) {
  for (;;) {
    // Decrypted bytes still waiting are served first; a new chunk is opened only when the window
    // is empty.
    if (win_end_ > win_start_) {
      size_t n = std::min(win_end_ - win_start_, dest.size());
      if (n > 0) std::memcpy(dest.data(), plain_.data() + win_start_, n);
      win_start_ += n;
      return n;
    }
    switch (state_) {
      // The last chunk has been served in full, so the buffers are released and every later read
      // returns 0.
      case State::FinalOpened: end(); return 0;
      case State::Ended: return 0;
      // Failure is sticky, so a caller cannot skip a chunk that failed and go on reading.
      case State::Failed: return into_io_error(ArchiveError::damaged("an earlier chunk failed"));
      case State::Reading:
        if (dest.empty()) return 0;
        break;
    }
    auto opened = next_chunk();
    if (!opened) {
      // Nothing from a chunk that failed stays in memory or in the window.
      state_ = State::Failed;
      win_start_ = win_end_ = 0;
      secure_zero(plain_.data(), plain_.size());
      return into_io_error(std::move(opened).error());
    }
  }
}

ArchiveResult<void> Kzq1Reader::next_chunk() {
  // With chunk_size 16, full is 33. If all 33 bytes arrive, the 33rd belongs to the next chunk and
  // is held, and this chunk is 32 bytes: 16 of data and 16 of tag. Fewer than 33 bytes means the
  // input ended, so this is the last chunk.
  const size_t full = static_cast<size_t>(chunk_size_) + kGcmTagSize + 1;
  size_t k = 0;
  if (held_) {
    chunk_[0] = *held_;
    held_.reset();
    k = 1;
  }
  auto got = read_full(*source_, Bytes(chunk_.data() + k, full - k));
  if (!got) return error_from_io(std::move(got).error());
  size_t t = k + *got;
  bool last = t != full;
  size_t g = t;
  if (!last) {
    held_ = chunk_[full - 1];
    g = full - 1;
  }
  // Possible only on the first chunk, since after that a held byte makes t at least 1.
  if (g == 0) return ArchiveError::damaged("the file ends before its final chunk");
  if (g < kGcmTagSize) return ArchiveError::damaged("the final chunk is cut short");
  // An empty final chunk is valid only as the single chunk of an empty payload, because the writer
  // seals an empty chunk in no other case.
  if (g == kGcmTagSize && counter_ != 0) return ArchiveError::damaged("the final chunk is empty");
  size_t clen = g - kGcmTagSize;
  ConstBytes ciphertext(chunk_.data(), clen);
  std::span<const uint8_t, kGcmTagSize> tag(chunk_.data() + clen, kGcmTagSize);
  std::span<const uint8_t, kKzq1NoncePrefixSize> prefix(header_.nonce_prefix);
  Bytes plain(plain_.data(), clen);
  if (!cipher_.open(chunk_nonce(prefix, counter_, last), header_bytes_, ciphertext, tag, plain)) {
    // A full-size chunk that fails as last but opens as not-last was sealed with more to follow,
    // so the input stops at a chunk boundary; the plaintext it gave is wiped because the file is
    // rejected.
    if (last && clen == chunk_size_ &&
        cipher_.open(chunk_nonce(prefix, counter_, false), header_bytes_, ciphertext, tag, plain)) {
      secure_zero(plain_.data(), plain_.size());
      return ArchiveError::damaged("the file is cut short after a chunk boundary");
    }
    return ArchiveError::damaged("a chunk failed authentication");
  }
  if (last) {
    state_ = State::FinalOpened;
  } else if (counter_ == UINT32_MAX) {
    secure_zero(plain_.data(), plain_.size());
    return ArchiveError::damaged("the file has more than 2^32 chunks");
  } else {
    ++counter_;
  }
  win_start_ = 0;
  win_end_ = clen;
  return {};
}

// Reads everything that is left so that every chunk is authenticated; Interrupted errors are
// retried.
ArchiveResult<void> finish_kzq1_reader(Kzq1Reader reader) {
  // Plaintext passes through here: the allocator wipes the buffer on every way out, failures included.
  SecureBuffer sink(8192, 0);
  for (;;) {
    auto n = reader.read(Bytes(sink));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return error_from_io(std::move(n).error());
    }
    if (*n == 0) break;
  }
  return {};
}

}  // namespace kzq
