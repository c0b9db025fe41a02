#pragma once
// Byte streams in memory, for the tests and fuzzers that feed the library bytes they made or look at what
// it wrote. Nothing secret belongs in them: their bytes are not wiped.
#include <algorithm>
#include <cstring>
#include <string>

#include "kzq/io.hpp"

namespace testing_support {

// A reader over bytes in memory; borrows them.
class MemoryReader final : public kzq::Reader {
 public:
  explicit MemoryReader(kzq::ConstBytes data) : data_(data) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  kzq::ConstBytes data_;
  size_t pos_ = 0;
};

// A writer that keeps every byte in memory.
class MemoryWriter final : public kzq::Writer {
 public:
  kzq::IoResult<size_t> write(kzq::ConstBytes bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return bytes.size();
  }

  std::string data;
};

}  // namespace testing_support
