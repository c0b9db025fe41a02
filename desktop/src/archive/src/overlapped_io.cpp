/*
 * Implements WriteBehind and ReadAhead. Each passes kOverlapBuffers buffers back and forth between
 * the caller and one worker thread, under a single mutex and condition variable. In WriteBehind
 * the caller fills a buffer and hand_over queues it for the writer thread, and for a hash thread
 * when there is one; holds_ counts which of them must still release it before it returns to free_.
 * In ReadAhead the thread fills free buffers from the inner reader and queues them in filled_; the
 * caller drains them in order and hands each one back on its next next_buffer call. When
 * std::thread throws, both do the I/O on the caller's thread instead, and each destructor joins
 * its threads through stop() before the buffers are destroyed.
 */
#include "overlapped_io.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace ops::detail {

namespace {

// Builds kOverlapBuffers zero-filled buffers of size bytes each, made once per object at first
// use.
std::vector<kzq::SecureBuffer> make_buffers(size_t size) {
  std::vector<kzq::SecureBuffer> buffers;
  buffers.reserve(kOverlapBuffers);
  for (size_t i = 0; i < kOverlapBuffers; ++i) buffers.emplace_back(size, 0);
  return buffers;
}

// Indexes are pushed in descending order because both classes take from free_.back(), so index 0
// is used first: with 3 buffers the vector is {2, 1, 0}.
std::vector<size_t> all_indexes() {
  std::vector<size_t> indexes;
  for (size_t i = kOverlapBuffers; i > 0; --i) indexes.push_back(i - 1);
  return indexes;
}

}  // namespace

// ---- WriteBehind

WriteBehind::WriteBehind(kzq::Writer& inner, size_t buffer_size, Sha256* hash)
    : inner_(inner), buffer_size_(buffer_size), hash_(hash) {}

WriteBehind::~WriteBehind() { stop(); }

// stopping_ is set under the lock so that a thread waiting on changed_ sees it; both loops check
// it before any queued work, so buffers still queued are dropped, not written.
void WriteBehind::stop() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // The hash thread is only ever started after the writer thread, so it is joined only inside this
  // threaded_ branch.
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

// Returns a short count when data does not fit the current buffer: with 1000 bytes of room left
// and 4000 given, 1000 are copied, the buffer is handed over, and the caller writes the rest in
// later calls.
kzq::IoResult<size_t> WriteBehind::write(kzq::ConstBytes data) {
  if (data.empty()) return size_t{0};
  // A relaxed check without the lock, so a failure shows even while the current buffer has room;
  // take_error itself still needs the lock.
  if (failed_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    return take_error();
  }
  if (!filling_) {
    std::unique_lock lock(mutex_);
    if (buffers_.empty()) {
      buffers_ = make_buffers(buffer_size_);
      free_ = all_indexes();
      holds_.assign(kOverlapBuffers, 0);
    }
    // Blocks while every buffer is queued or still in use; a failure also wakes it, so the caller
    // does not wait for a buffer after the writer has failed.
    changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
    if (failed_) return take_error();
    filling_ = free_.back();
    free_.pop_back();
    filled_ = 0;
  }
  const size_t n = std::min(data.size(), buffer_size_ - filled_);
  std::memcpy(buffers_[*filling_].data() + filled_, data.data(), n);
  filled_ += n;
  // A partial buffer waits for more writes or for flush.
  if (filled_ == buffer_size_) KZQ_TRY(hand_over());
  return n;
}

kzq::IoResult<void> WriteBehind::hand_over() {
  const size_t index = *filling_;
  const size_t length = filled_;
  // filling_ is cleared before anything can fail, so the next write always takes a fresh buffer.
  filling_.reset();
  filled_ = 0;
  // The writer thread starts with the first full buffer; if the start throws, threaded_ stays
  // false and the write happens inline below. A hash thread is tried only once a writer thread
  // exists.
  if (!threaded_) {
    try {
      thread_ = std::thread(&WriteBehind::run, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the same bytes, written here.
    }
    if (threaded_ && hash_ != nullptr) {
      try {
        hash_thread_ = std::thread(&WriteBehind::run_hash, this);
        hash_threaded_ = true;
      } catch (const std::system_error&) {
        // The writer thread hashes what it writes.
      }
    }
  }
  // Inline path: the caller's thread writes and hashes the buffer, then puts it straight back in
  // free_ without touching holds_.
  if (!threaded_) {
    const kzq::ConstBytes bytes(buffers_[index].data(), length);
    auto written = inner_.write_all(bytes);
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
    // 1 when only the writer reads this buffer, 2 when the hash thread reads it too; release()
    // frees it when the count drops to 0.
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

// An empty current buffer goes straight back to free_ instead of being queued as a zero-length
// write.
kzq::IoResult<void> WriteBehind::flush() {
  if (filling_) {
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
    // Waits until both queues are drained and neither thread is mid-buffer, so nothing still
    // touches the buffers, inner_ or the hash.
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
    // writing_ tells flush that a write is under way even though queued_ is already empty; the
    // lock is dropped during the write so the caller can fill other buffers.
    writing_ = true;
    // After a failure, later buffers are not written but are still released, so a caller waiting
    // for a buffer or in flush is woken.
    const bool skip = failed_;
    lock.unlock();
    const kzq::ConstBytes bytes(buffers_[index].data(), length);
    kzq::IoResult<void> written = skip ? kzq::IoResult<void>{} : inner_.write_all(bytes);
    // Hashes here only when there is no hash thread, and only bytes that were actually written.
    if (!skip && written && hash_ && !hash_threaded_) hash_->update(bytes);
    lock.lock();
    writing_ = false;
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
    if (!skip) hash_->update(kzq::ConstBytes(buffers_[index].data(), length));
    lock.lock();
    hashing_ = false;
    release(index);
    changed_.notify_all();
  }
}

// ---- ReadAhead

ReadAhead::ReadAhead(kzq::Reader& inner, size_t buffer_size) : inner_(inner), buffer_size_(buffer_size) {}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::stop() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  threaded_ = false;
}

// Serves bytes from the window [start_, end_) of the current buffer; once it is empty, next_buffer
// fetches the next one, and a return of 0 means end of input.
kzq::IoResult<size_t> ReadAhead::read(kzq::Bytes dest) {
  if (dest.empty()) return size_t{0};
  // Small reads before the bulk of the data (a header) go straight through: the buffers are not taken
  // while the caller is still setting up, which may be the moment its memory peaks (key derivation).
  if (!started_) {
    // With a 1 MiB buffer, reads under 65536 bytes bypass the buffers until the first larger read;
    // after that every read, however small, goes through them.
    if (dest.size() < buffer_size_ / 16) return inner_.read(dest);
    started_ = true;
    buffers_ = make_buffers(buffer_size_);
    free_ = all_indexes();
    try {
      thread_ = std::thread(&ReadAhead::run, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the same bytes, read here.
    }
  }
  for (;;) {
    if (start_ < end_) {
      const size_t n = std::min(dest.size(), end_ - start_);
      std::memcpy(dest.data(), buffers_[*reading_].data() + start_, n);
      start_ += n;
      return n;
    }
    if (at_end_) return size_t{0};
    KZQ_TRY(next_buffer());
  }
}

// Loops until the buffer is full or the inner reader returns 0, retrying on Interrupted; a short
// count therefore means end of input or a stored error.
kzq::IoResult<size_t> ReadAhead::fill(size_t index) {
  kzq::Bytes buf(buffers_[index]);
  size_t got = 0;
  while (got < buf.size()) {
    auto n = inner_.read(buf.subspan(got));
    if (!n) {
      if (n.error().kind() == kzq::IoKind::Interrupted) continue;
      // The bytes before the failure are the caller's; the failure comes after them.
      if (got > 0) {
        std::lock_guard lock(mutex_);
        error_ = std::move(n).error();
        // The error waits in error_ and is returned only after these bytes have been consumed.
        return got;
      }
      return std::move(n).error();
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

kzq::IoResult<void> ReadAhead::next_buffer() {
  // Unthreaded path: buffer 0 is refilled every time, and an error stored by the previous fill is
  // returned before reading again.
  if (!threaded_) {
    reading_ = 0;
    start_ = end_ = 0;
    if (error_) {
      kzq::IoError e = std::move(*error_);
      error_.reset();
      return e;
    }
    KZQ_TRY_ASSIGN(const size_t n, fill(0));
    end_ = n;
    at_end_ = n == 0;
    return {};
  }
  std::unique_lock lock(mutex_);
  // The buffer just read out goes back to free_, and the notify wakes run() if it is waiting for
  // one.
  if (reading_) {
    free_.push_back(*reading_);
    reading_.reset();
    changed_.notify_all();
  }
  start_ = end_ = 0;
  changed_.wait(lock, [&] { return !filled_.empty() || ended_; });
  if (!filled_.empty()) {
    const Filled next = filled_.front();
    filled_.pop_front();
    reading_ = next.index;
    end_ = next.length;
    return {};
  }
  // The thread has ended and no buffers remain: its error is returned once, failed_ turns later
  // calls into a plain error, and with no error this is the end of input.
  if (error_) {
    kzq::IoError e = std::move(*error_);
    error_.reset();
    failed_ = true;
    return e;
  }
  if (failed_) return kzq::IoError::fixed(kzq::IoKind::Other, "an earlier read of the archive failed");
  at_end_ = true;
  return {};
}

void ReadAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stops for good after the first short, empty or failed fill; ended_ tells next_buffer that no
    // more buffers will come.
    changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
    if (stopping_) return;
    const size_t index = free_.back();
    free_.pop_back();
    lock.unlock();
    auto got = fill(index);
    lock.lock();
    if (!got) {
      error_ = std::move(got).error();
      // A failure before any byte leaves the buffer unused, so it goes back to free_.
      free_.push_back(index);
      ended_ = true;
    } else if (*got > 0) {
      filled_.push_back(Filled{index, *got});
      // A short buffer means the input ended, or failed after those bytes (error_ is then set).
      if (*got < buffers_[index].size()) ended_ = true;
    } else {
      free_.push_back(index);
      ended_ = true;
    }
    changed_.notify_all();
    if (ended_) return;
  }
}

}  // namespace ops::detail
