#pragma once
// Raw deflate (no zlib header) decoded as it is read. Its own failures are the archive's damage and
// leave it as such, so they can never be confused with a failure of the source or of the output.
#include <zlib.h>

#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace kzq {

class InflateReader final : public Reader {
 public:
  // Borrows the source; init() must succeed before the first read.
  explicit InflateReader(Reader& source);
  // zlib's state points back at the stream, so it stays where it was made.
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;
  ~InflateReader() override;

  IoResult<void> init();
  // Decoded bytes; 0 once the deflate stream has ended (the source may hold more). Corrupt or cut
  // short data fails with Damaged "an entry's compressed data is corrupt" carried in the I/O error.
  IoResult<size_t> read(Bytes buf) override;

 private:
  Reader* source_;
  z_stream z_{};
  // Holds decrypted data of encrypted entries: wiped like any plaintext.
  SecureBuffer in_;
  bool initialised_ = false;
  bool source_ended_ = false;
  bool stream_ended_ = false;
};

}  // namespace kzq
