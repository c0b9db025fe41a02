#pragma once
// One thread of the operation's own writes the archive while the caller seals the next bytes. Only the
// operations use it; the library itself runs on the caller's thread alone.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ahead/buffer_rotation.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"
#include "sha256_stream.hpp"

namespace ops::detail {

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

}  // namespace ops::detail
