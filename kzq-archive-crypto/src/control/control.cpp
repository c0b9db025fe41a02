/*
 * Control reporting: cancellation, progress and event callbacks. Also a block-wise copy that
 * counts progress and checks cancellation after every block, plus helpers that make zeroed block
 * buffers and fill buffers with random bytes.
 */
#include "kzq/control.hpp"

#include "kzq/platform.hpp"

namespace kzq {

ArchiveResult<void> Control::check_cancel() const {
  if (cancelled()) return ArchiveError::cancelled();
  return {};
}

// Reports the running total, not `n`, and checks cancellation only once the new bytes have been
// counted.
ArchiveResult<void> Control::add_progress(uint64_t n) {
  total += n;
  if (progress) progress(total);
  return check_cancel();
}

void Control::report_plan(const PlanEvent& event) const {
  if (plan) plan(event);
}

void Control::report_entry(uint64_t index, const std::string& name, uint64_t size, bool is_dir) const {
  if (!entry) return;
  EntryEvent event{index, name, size, is_dir};
  entry(event);
}

// Checks cancellation before the first read and retries interrupted reads. The first 0-byte read
// ends the copy. When cancellation is seen, it stops with Cancelled right after that block has
// been written and counted.
ArchiveResult<uint64_t> copy_with_control(Reader& reader, Writer& writer, Control& control) {
  SecureBuffer buf = block_buffer();
  KZQ_TRY(control.check_cancel());
  uint64_t copied = 0;
  for (;;) {
    auto n = reader.read(Bytes(buf));
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return error_from_io(std::move(n).error());
    }
    if (*n == 0) return copied;
    auto w = writer.write_all(ConstBytes(buf.data(), *n));
    if (!w) return error_from_io(std::move(w).error());
    control.total += *n;
    if (control.progress) control.progress(control.total);
    copied += *n;
    KZQ_TRY(control.check_cancel());
  }
}

SecureBuffer block_buffer() { return SecureBuffer(kBlockSize, 0); }

ArchiveResult<void> random_fill(Bytes buffer) {
  // An empty buffer succeeds without asking the platform for anything.
  if (buffer.empty()) return {};
  if (!platform::fill_random(buffer)) {
    return ArchiveError::io(IoError::fixed(IoKind::Other, "unexpected situation"));
  }
  return {};
}

}  // namespace kzq
