#pragma once
// Helpers for the zip writer's tests: an output in memory, little-endian field reads and readers that
// make data instead of holding it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kzq/io.hpp"

namespace zipw {

// Collects the archive; counts flushes; can be told to refuse writes after a number of bytes.
class MemoryOutput final : public kzq::Writer {
 public:
  std::string data;
  int flushes = 0;
  size_t fail_after = SIZE_MAX;

  kzq::IoResult<size_t> write(kzq::ConstBytes d) override {
    if (data.size() >= fail_after) return kzq::IoError::from_os(28);  // ENOSPC
    const size_t n = std::min(d.size(), fail_after - data.size());
    data.append(reinterpret_cast<const char*>(d.data()), n);
    return n;
  }
  kzq::IoResult<void> flush() override {
    ++flushes;
    return {};
  }
};

inline uint16_t u16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s.at(at)) | (static_cast<uint8_t>(s.at(at + 1)) << 8));
}
inline uint32_t u32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(u16(s, at)) | (static_cast<uint32_t>(u16(s, at + 2)) << 16);
}
inline uint64_t u64(const std::string& s, size_t at) {
  return static_cast<uint64_t>(u32(s, at)) | (static_cast<uint64_t>(u32(s, at + 4)) << 32);
}

inline kzq::ConstBytes bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// `size` bytes of a repeating pattern (zeros by default), made as they are read.
class PatternReader final : public kzq::Reader {
 public:
  explicit PatternReader(uint64_t size, uint8_t step = 0) : left_(size), step_(step) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), left_));
    if (step_ == 0) {
      std::memset(buf.data(), 0, n);
    } else {
      for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>((pos_ + i) * step_ >> 3);
    }
    pos_ += n;
    left_ -= n;
    return n;
  }

 private:
  uint64_t left_;
  uint64_t pos_ = 0;
  uint8_t step_;
};

// Gives its bytes one at a time.
class TrickleReader final : public kzq::Reader {
 public:
  explicit TrickleReader(const std::string& data) : data_(data) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    if (pos_ == data_.size() || buf.empty()) return size_t{0};
    buf[0] = static_cast<uint8_t>(data_[pos_++]);
    return size_t{1};
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

}  // namespace zipw
