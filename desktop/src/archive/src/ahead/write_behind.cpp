/*
 * Collects the caller's writes into rotation buffers and hands each full one to a queue that a
 * writer thread drains into the inner writer, and also to a hash queue when a hash is given and a
 * second thread starts. The caller and both threads share one mutex and condition variable. holds_
 * counts how many threads still need a buffer, and release puts it back in free_ when that count
 * reaches zero. The first failure sets failed_ and error_, which the next write or flush reports
 * through take_error. flush hands over a partial buffer and waits for both queues to empty; stop,
 * called by the destructor, ends the threads without writing what still waits.
 */
#include "ahead/write_behind.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace ops::detail {

WriteBehind::WriteBehind(kzq::Writer& inner, size_t buffer_size, Sha256* hash)
    : inner_(inner), buffer_size_(buffer_size), hash_(hash) {}

WriteBehind::~WriteBehind() { stop(); }

void WriteBehind::stop() {
  // Nothing was started if no buffer ever filled or no thread could be had, so there is nothing to
  // wake or join.
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that neither thread can miss it between checking its predicate and
    // starting to wait.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (hash_threaded_) hash_thread_.join();
  threaded_ = false;
  hash_threaded_ = false;
}

kzq::IoError WriteBehind::take_error() {
  if (error_) {
    kzq::IoError e = std::move(*error_);
    error_.reset();
    return e;
  }
  return kzq::IoError::fixed(kzq::IoKind::Other, "an earlier write to the archive failed");
}

kzq::IoResult<size_t> WriteBehind::write(kzq::ConstBytes data) {
  if (data.empty()) return size_t{0};
  // A relaxed load is enough here: when it reads true, the lock taken next orders the read of
  // error_.
  if (failed_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    return take_error();
  }
  if (!filling_) {
    std::unique_lock lock(mutex_);
    // Buffers are made on the first write that needs one, not in the constructor.
    if (buffers_.empty()) {
      buffers_ = make_buffers(buffer_size_);
      free_ = all_indexes();
      holds_.assign(kRotationBuffers, 0);
    }
    // Blocks while every buffer is queued or still being written or hashed, so the rotation caps
    // memory; a failure wakes the caller instead.
    changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
    if (failed_) return take_error();
    filling_ = free_.back();
    free_.pop_back();
    filled_ = 0;
  }
  // Copies only what fits. With buffer_size_ 100, filled_ 90 and a 30-byte write, n is 10, the
  // buffer is handed over, and the caller must write the other 20 again.
  const size_t n = std::min(data.size(), buffer_size_ - filled_);
  std::memcpy(buffers_[*filling_].data() + filled_, data.data(), n);
  filled_ += n;
  // A hand-over error is returned instead of n, although the bytes were copied.
  if (filled_ == buffer_size_) KZQ_TRY(hand_over());
  return n;
}

kzq::IoResult<void> WriteBehind::hand_over() {
  const size_t index = *filling_;
  const size_t length = filled_;
  filling_.reset();
  filled_ = 0;
  // The writer thread starts with the first full buffer, not before.
  if (!threaded_) {
    try {
      thread_ = std::thread(&WriteBehind::run, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the same bytes, written here.
    }
    // A hash thread is started only beside a writer thread; otherwise whichever thread writes also
    // hashes.
    if (threaded_ && hash_ != nullptr) {
      try {
        hash_thread_ = std::thread(&WriteBehind::run_hash, this);
        hash_threaded_ = true;
      } catch (const std::system_error&) {
        // The writer thread hashes what it writes.
      }
    }
  }
  if (!threaded_) {
    const kzq::ConstBytes bytes(buffers_[index].data(), length);
    auto written = inner_.write_all(bytes);
    // Only bytes that were written are hashed.
    if (written && hash_) hash_->update(bytes);
    std::unique_lock lock(mutex_);
    free_.push_back(index);
    if (!written && !failed_) {
      failed_ = true;
      error_ = std::move(written).error();
    }
    if (failed_) return take_error();
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(index, length);
    // 1 when only the writer thread reads the buffer, 2 when the hash thread reads it too; each
    // thread's release counts down.
    holds_[index] = 1;
    if (hash_threaded_) {
      hash_queued_.emplace_back(index, length);
      holds_[index] = 2;
    }
  }
  changed_.notify_all();
  return {};
}

void WriteBehind::release(size_t index) {
  if (--holds_[index] == 0) free_.push_back(index);
}

kzq::IoResult<void> WriteBehind::flush() {
  if (filling_) {
    // An empty buffer goes straight back to free_ rather than being handed over as zero bytes.
    if (filled_ > 0) {
      KZQ_TRY(hand_over());
    } else {
      std::lock_guard lock(mutex_);
      free_.push_back(*filling_);
      filling_.reset();
    }
  }
  {
    std::unique_lock lock(mutex_);
    // Both queues empty and neither thread inside a buffer: from here on neither thread touches
    // the inner writer or the hash until the next hand-over.
    changed_.wait(lock, [&] { return queued_.empty() && !writing_ && hash_queued_.empty() && !hashing_; });
    if (failed_) return take_error();
  }
  // The writer thread is idle until the next full buffer: the inner writer is the caller's again.
  return inner_.flush();
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    // Whatever still waits belongs to an output the caller has given up.
    if (stopping_) return;
    const auto [index, length] = queued_.front();
    queued_.pop_front();
    writing_ = true;
    // After a failure, later buffers are released unwritten, so they return to rotation and a
    // caller waiting in write wakes and sees the error.
    const bool skip = failed_;
    lock.unlock();
    const kzq::ConstBytes bytes(buffers_[index].data(), length);
    kzq::IoResult<void> written = skip ? kzq::IoResult<void>{} : inner_.write_all(bytes);
    // When a hash thread exists, it does the hashing instead.
    if (!skip && written && hash_ && !hash_threaded_) hash_->update(bytes);
    lock.lock();
    writing_ = false;
    // Only the first error is kept; later ones are dropped.
    if (!written && !failed_) {
      failed_ = true;
      error_ = std::move(written).error();
    }
    release(index);
    changed_.notify_all();
  }
}

void WriteBehind::run_hash() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !hash_queued_.empty(); });
    if (stopping_) return;
    const auto [index, length] = hash_queued_.front();
    hash_queued_.pop_front();
    hashing_ = true;
    // After a failed write the output is given up, and its hash with it.
    const bool skip = failed_;
    lock.unlock();
    // Hashing runs outside the lock; the hold keeps the buffer out of free_, so the caller cannot
    // refill it meanwhile.
    if (!skip) hash_->update(kzq::ConstBytes(buffers_[index].data(), length));
    lock.lock();
    hashing_ = false;
    release(index);
    changed_.notify_all();
  }
}

}  // namespace ops::detail
