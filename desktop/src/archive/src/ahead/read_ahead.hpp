#pragma once
// One thread of the operation's own reads the archive ahead while the caller decrypts what came
// before. Only the operations use it; the library itself runs on the caller's thread alone.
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

namespace ops::detail {

// Reads the inner reader ahead on a thread of its own, into buffers that the caller then reads from, so
// that the file is read while the caller works on what it has. The caller sees the same bytes in the same
// order; a read error comes when the caller reaches its place in the stream. The thread starts with the
// first read; dropping the reader stops it after its current read. When no thread can be started the reads
// happen on the caller's thread. Borrows the inner reader, which only the reading thread touches once it
// has started.
class ReadAhead final : public kzq::Reader {
 public:
  ReadAhead(kzq::Reader& inner, size_t buffer_size);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() override;

  kzq::IoResult<size_t> read(kzq::Bytes buf) override;

 private:
  struct Filled {
    size_t index;
    size_t length;
  };
  kzq::IoResult<void> next_buffer();
  kzq::IoResult<size_t> fill(size_t index);
  void run();
  void stop();

  kzq::Reader& inner_;
  const size_t buffer_size_;
  // The buffer the caller reads from and its unread window.
  std::optional<size_t> reading_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kzq::SecureBuffer> buffers_;
  std::vector<size_t> free_;
  std::deque<Filled> filled_;
  bool ended_ = false;  // the thread has queued the end of input or an error, and stopped reading
  bool stopping_ = false;
  std::optional<kzq::IoError> error_;  // after the last queued buffer
  bool failed_ = false;
  bool started_ = false;
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace ops::detail
