#include "ahead/read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace ops::detail {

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

kzq::IoResult<size_t> ReadAhead::read(kzq::Bytes dest) {
  if (dest.empty()) return size_t{0};
  // Small reads before the bulk of the data (a header) go straight through: the buffers are not taken
  // while the caller is still setting up, which may be the moment its memory peaks (key derivation).
  if (!started_) {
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
    changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
    if (stopping_) return;
    const size_t index = free_.back();
    free_.pop_back();
    lock.unlock();
    auto got = fill(index);
    lock.lock();
    if (!got) {
      error_ = std::move(got).error();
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
