/*
 * Passes each read through and, when a counter is set, adds its byte count.
 */
#include "ops/open.hpp"

namespace ops {

kzq::IoResult<size_t> CountingReader::read(kzq::Bytes buf) {
  KZQ_TRY_ASSIGN(size_t n, inner_.read(buf));
  if (counter_) counter_->fetch_add(n, std::memory_order_relaxed);
  return n;
}

}  // namespace ops
