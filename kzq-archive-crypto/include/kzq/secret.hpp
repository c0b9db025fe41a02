#pragma once
// Memory for passphrases, keys and plaintext: zeroed over its whole allocation before it is freed.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace kzq {

// Overwrites memory in a way the compiler cannot drop.
void secure_zero(void* data, size_t size);

// An allocator that wipes each block before handing it back; a growing vector leaves no copy behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A plaintext or key buffer.
using SecureBuffer = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A secret byte string (a passphrase, key material). Copies are explicit.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : buf_(size, 0) {}
  explicit SecretBytes(std::string_view text) : buf_(text.begin(), text.end()) {}
  explicit SecretBytes(std::span<const uint8_t> bytes) : buf_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  SecretBytes clone() const { return SecretBytes(bytes()); }

  uint8_t* data() { return buf_.data(); }
  const uint8_t* data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }
  size_t capacity() const { return buf_.capacity(); }
  bool empty() const { return buf_.empty(); }
  std::span<uint8_t> bytes() { return {buf_.data(), buf_.size()}; }
  std::span<const uint8_t> bytes() const { return {buf_.data(), buf_.size()}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), buf_.size()}; }

  void append(std::span<const uint8_t> more) { buf_.insert(buf_.end(), more.begin(), more.end()); }
  void append(std::string_view more) { buf_.insert(buf_.end(), more.begin(), more.end()); }
  void push_back(uint8_t b) { buf_.push_back(b); }
  void pop_back() { buf_.pop_back(); }
  void resize(size_t n) { buf_.resize(n, 0); }
  void reserve(size_t n) { buf_.reserve(n); }

  // Zeroes the spare storage, then the bytes in use, and empties the string (capacity is kept).
  friend void wipe_secret(SecretBytes& secret);

 private:
  SecureBuffer buf_;
};

void wipe_secret(SecretBytes& secret);

}  // namespace kzq
