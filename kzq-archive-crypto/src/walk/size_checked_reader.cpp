#include <algorithm>

#include "kzq/walk.hpp"

namespace kzq {

IoError SizeCheckedReader::changed(const char* how) const {
  // Among thousands of files, the one that changed is the one to look at.
  const std::string which = name_.empty() ? std::string("a file") : name_;
  return into_io_error(ArchiveError::invalid_input(which + " " + how + " while it was being archived"));
}

IoResult<size_t> SizeCheckedReader::read(Bytes buf) {
  if (control_ != nullptr) {
    if (auto c = control_->check_cancel(); !c) return into_io_error(std::move(c).error());
  }
  if (remaining_ > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
    auto n = file_.read(buf.first(want));
    if (!n) return std::move(n).error();
    if (control_ != nullptr) {
      if (auto c = control_->add_progress(*n); !c) return into_io_error(std::move(c).error());
    }
    if (!buf.empty() && *n == 0) {
      return changed("shrank");
    }
    remaining_ -= *n;
    return *n;
  }
  // Every expected byte has come: the file must end here, or it grew after the walk.
  uint8_t probe = 0;
  auto n = file_.read(Bytes(&probe, 1));
  if (!n) return std::move(n).error();
  if (control_ != nullptr) {
    if (auto c = control_->add_progress(*n); !c) return into_io_error(std::move(c).error());
  }
  if (*n == 0) return size_t{0};
  return changed("grew");
}

}  // namespace kzq
