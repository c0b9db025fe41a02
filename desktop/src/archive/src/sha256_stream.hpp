#pragma once
// SHA-256 over a whole stream, read in 64 KiB blocks, or over bytes handed in piece by piece.
#include <memory>
#include <optional>
#include <string>

#include "kzq/io.hpp"
#include "kzq/io_error.hpp"

namespace ops::detail {

// The hexadecimal digest of everything the reader gives; interrupted reads are repeated.
kzq::IoResult<std::string> sha256_stream(kzq::Reader& reader);

// A SHA-256 fed in pieces. A failure of the hash on the way is kept, and finish then gives nothing.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // False once the hash has failed (or could not be started).
  bool ok() const { return ok_; }
  void update(kzq::ConstBytes data);
  // The hexadecimal digest of everything given; the hash takes no more after it.
  std::optional<std::string> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = false;
};

}  // namespace ops::detail
