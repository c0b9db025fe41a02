#pragma once
// Overlapped archive I/O: one thread of the operation's own writes the archive while the caller seals
// the next bytes, or reads the archive ahead while the caller decrypts what came before. Buffers go
// round a small fixed set, so memory stays bounded and the bytes keep their order. Only the
// operations use these; the library itself runs on the caller's thread alone.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kzq/io.hpp"
#include "kzq/secret.hpp"
#include "sha256_stream.hpp"

namespace ops::detail {

// Buffers in rotation behind one thread, each the size of a KZQ1 chunk, so that a whole chunk is
// written or read while the next one is sealed or opened.
constexpr size_t kOverlapBuffers = 3;
constexpr size_t kOverlapBufferSize = 1024 * 1024;

// Collects writes into full buffers and hands them to a writer thread, which writes them to the inner
// writer in order. A write error is reported by the next write or by flush; flush waits until every
// byte handed over is written, then flushes the inner writer. Dropping it without a flush stops the
// thread after its current write and drops what was still waiting (the caller abandons the output).
// Buffers are made at the first write and the thread starts with the first full buffer; when no
// thread can be started, the buffers are written on the caller's thread. Borrows the inner writer,
// which only the writer thread touches until a flush returns. A hash, when given, is fed every byte
// handed over, in order, on a second thread beside the writer (hashing an archive takes about as long as
// sealing it), or by whichever thread writes when that thread cannot be had; it is the caller's again
// once a flush has returned: after a successful flush it holds the bytes of the whole output. A buffer
// goes back into rotation once it is both written and hashed.
class WriteBehind final : public kzq::Writer {
 public:
  WriteBehind(kzq::Writer& inner, size_t buffer_size, Sha256* hash = nullptr);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() override;

  kzq::IoResult<size_t> write(kzq::ConstBytes data) override;
  kzq::IoResult<void> flush() override;

 private:
  kzq::IoResult<void> hand_over();
  // The writer thread's error the first time, a plain one after; called with the lock held.
  kzq::IoError take_error();
  void run();
  void run_hash();
  // A thread is done with the buffer; the last one puts it back in rotation. Called with the lock held.
  void release(size_t index);
  void stop();

  kzq::Writer& inner_;
  const size_t buffer_size_;
  Sha256* const hash_;
  // The buffer the caller fills; empty when it has none.
  std::optional<size_t> filling_;
  size_t filled_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kzq::SecureBuffer> buffers_;
  std::vector<size_t> free_;
  std::deque<std::pair<size_t, size_t>> queued_;  // buffer index, byte count
  std::deque<std::pair<size_t, size_t>> hash_queued_;
  std::vector<int> holds_;  // per buffer: how many threads still have to go through it
  bool writing_ = false;
  bool hashing_ = false;
  bool stopping_ = false;
  // Set (under the lock) with the first error; read without it by every write, so that the next write
  // reports a failure even while it still has room in its buffer.
  std::atomic<bool> failed_{false};
  std::optional<kzq::IoError> error_;  // the writer thread's first error, until reported
  bool threaded_ = false;
  bool hash_threaded_ = false;
  std::thread thread_;
  std::thread hash_thread_;
};

// Reads the inner reader ahead on a thread of its own, into buffers that the caller then reads from,
// so that reading the file overlaps with the caller's work. The caller sees the same bytes in the same
// order; a read error comes when the caller reaches its place in the stream. The thread starts with
// the first read; dropping the reader stops it after its current read. When no thread can be started
// the reads happen on the caller's thread. Borrows the inner reader, which only the reading thread
// touches once it has started.
class ReadAhead final : public kzq::Reader {
 public:
  ReadAhead(kzq::Reader& inner, size_t buffer_size);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() override;

  kzq::IoResult<size_t> read(kzq::Bytes buf) override;

 private:
  struct Filled {
    size_t index;
    size_t length;
  };
  kzq::IoResult<void> next_buffer();
  kzq::IoResult<size_t> fill(size_t index);
  void run();
  void stop();

  kzq::Reader& inner_;
  const size_t buffer_size_;
  // The buffer the caller reads from and its unread window.
  std::optional<size_t> reading_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kzq::SecureBuffer> buffers_;
  std::vector<size_t> free_;
  std::deque<Filled> filled_;
  bool ended_ = false;  // the thread has queued the end of input or an error, and stopped reading
  bool stopping_ = false;
  std::optional<kzq::IoError> error_;  // after the last queued buffer
  bool failed_ = false;
  bool started_ = false;
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace ops::detail
