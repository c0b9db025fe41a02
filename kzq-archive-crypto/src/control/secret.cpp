#include "kzq/secret.hpp"

#include <openssl/crypto.h>

namespace kzq {

void secure_zero(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe_secret(*this);
    buf_ = std::move(other.buf_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe_secret(*this); }

void wipe_secret(SecretBytes& secret) {
  auto& b = secret.buf_;
  // The spare storage first: an edited or grown passphrase may have left bytes there.
  secure_zero(b.data() + b.size(), b.capacity() - b.size());
  secure_zero(b.data(), b.size());
  b.clear();
}

}  // namespace kzq
