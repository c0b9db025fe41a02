#include "ops/leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "kzq/utf8.hpp"

namespace ops {

using kzq::display_path;

// Everything the signal handler needs, made before it can be needed: the handler only reads it.
struct detail::LeftoverSlot {
  LeftoverKind kind = LeftoverKind::File;
  std::string path;  // a C string for unlink
  std::string line;  // what standard error is told about a folder
  std::string made;  // the destination folder the run made, a C string for lstat; empty when none
  std::string made_line;
};

namespace {

std::atomic<bool> g_enabled{false};
std::atomic<detail::LeftoverSlot*> g_noted{nullptr};
static_assert(std::atomic<detail::LeftoverSlot*>::is_always_lock_free);

void write_all(const std::string& line) {
  const char* text = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void keep_leftover_notes() { g_enabled.store(true, std::memory_order_relaxed); }

LeftoverNote::LeftoverNote(const fs::path& path, LeftoverKind kind, const fs::path& made) {
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  // Escaped as everything printed on the terminal is: a name may hold control characters.
  std::string line = "Ended at once: the unfinished folder " + kzq::escape_controls(display_path(path)) +
                     " was left behind. Delete it.\n";
  std::string made_line;
  if (!made.empty()) {
    made_line = "Ended at once: the folder " + kzq::escape_controls(display_path(made)) +
                ", made for the extracted items, was left behind.\n";
  }
  slot_ = new detail::LeftoverSlot{kind, path.native(), std::move(line), made.native(), std::move(made_line)};
  g_noted.store(slot_, std::memory_order_release);
}

LeftoverNote::LeftoverNote(LeftoverNote&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

LeftoverNote& LeftoverNote::operator=(LeftoverNote&& other) noexcept {
  if (this != &other) {
    reset();
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

LeftoverNote::~LeftoverNote() { reset(); }

void LeftoverNote::reset() {
  if (slot_ == nullptr) return;
  detail::LeftoverSlot* expected = slot_;
  // Freed only when it was still the note: one that a handler has taken may be in use right now on
  // another thread, and the process is ending anyway.
  if (g_noted.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) delete slot_;
  slot_ = nullptr;
}

void take_leftover_at_once() {
  const detail::LeftoverSlot* slot = g_noted.exchange(nullptr, std::memory_order_acq_rel);
  if (slot == nullptr) return;
  if (slot->kind == LeftoverKind::File) {
    (void)::unlink(slot->path.c_str());
    return;
  }
  // The clean-up may have removed the folder already, or be part way through it: only what is still
  // there is named.
  struct stat st {};
  if (::lstat(slot->path.c_str(), &st) == 0) write_all(slot->line);
  if (!slot->made.empty() && ::lstat(slot->made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) write_all(slot->made_line);
}

}  // namespace ops
