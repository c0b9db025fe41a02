#include "ops/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "kzq/utf8.hpp"

namespace ops {

using kzq::display_path;

// Everything the signal handler needs, made before it can be needed: the handler only reads it.
struct detail::LeftoverSlot {
  LeftoverKind kind = LeftoverKind::File;
  int folder = -1;   // the item's folder, held: a renamed folder still leads to it
  std::string name;  // the item's name there, a C string for fstatat and unlinkat
  dev_t dev = 0;     // the item as noted, so that nothing put in its place is touched
  ino_t ino = 0;
  std::string folder_path;  // the folder's path when noted, a C string for lstat
  std::string line;         // said when the folder is still at that path
  std::string moved_line;   // said when it is not
  std::string made;         // the destination folder the run made, a C string for lstat; empty when none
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

// Escaped as everything printed on the terminal is: a name may hold control characters.
std::string shown(const fs::path& path) { return kzq::escape_controls(display_path(path)); }

void release(detail::LeftoverSlot* slot) {
  if (slot->folder >= 0) ::close(slot->folder);
  delete slot;
}

}  // namespace

void keep_leftover_notes() { g_enabled.store(true, std::memory_order_relaxed); }

LeftoverNote::LeftoverNote(const kzq::platform::File& folder, const fs::path& name, const fs::path& path,
                           LeftoverKind kind, const fs::path& made) {
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  struct stat item {};
  if (::fstatat(folder.fd(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return;
  const int held = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (held < 0) return;
  fs::path folder_path = path.parent_path();
  if (folder_path.empty()) folder_path = ".";
  const std::string moved_from = ", in the folder that was " + shown(folder_path) + " until it was moved, ";
  auto* slot = new detail::LeftoverSlot;
  slot->kind = kind;
  slot->folder = held;
  slot->name = name.native();
  slot->dev = item.st_dev;
  slot->ino = item.st_ino;
  slot->folder_path = folder_path.native();
  if (kind == LeftoverKind::File) {
    slot->line = "Ended at once: the unfinished archive " + shown(path) + " could not be removed. Delete it.\n";
    slot->moved_line =
        "Ended at once: the unfinished archive " + shown(name) + moved_from + "could not be removed. Delete it.\n";
  } else {
    slot->line = "Ended at once: the unfinished folder " + shown(path) + " was left behind. Delete it.\n";
    slot->moved_line =
        "Ended at once: the unfinished folder " + shown(name) + moved_from + "was left behind. Delete it.\n";
  }
  if (!made.empty()) {
    slot->made = made.native();
    slot->made_line = "Ended at once: the folder " + shown(made) + ", made for the extracted items, was left behind.\n";
  }
  slot_ = slot;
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
  if (g_noted.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) release(slot_);
  slot_ = nullptr;
}

void take_leftover_at_once() {
  const detail::LeftoverSlot* slot = g_noted.exchange(nullptr, std::memory_order_acq_rel);
  if (slot == nullptr) return;
  // Whether the folder is still where it was noted decides how it is named.
  struct stat held {};
  const bool folder_known = ::fstat(slot->folder, &held) == 0;
  struct stat at {};
  const bool at_path = folder_known && ::lstat(slot->folder_path.c_str(), &at) == 0 && at.st_dev == held.st_dev &&
                       at.st_ino == held.st_ino;
  // The clean-up may have removed the item already, or someone may have put another in its place.
  struct stat item {};
  const bool ours = ::fstatat(slot->folder, slot->name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                    item.st_dev == slot->dev && item.st_ino == slot->ino;
  if (slot->kind == LeftoverKind::File) {
    if (!ours || ::unlinkat(slot->folder, slot->name.c_str(), 0) == 0 || errno == ENOENT) return;
    write_all(at_path ? slot->line : slot->moved_line);
    return;
  }
  if (ours) write_all(at_path ? slot->line : slot->moved_line);
  // The destination the run made is the held folder itself: named while it is still at its path.
  struct stat made {};
  if (!slot->made.empty() && folder_known && ::lstat(slot->made.c_str(), &made) == 0 && S_ISDIR(made.st_mode) &&
      made.st_dev == held.st_dev && made.st_ino == held.st_ino) {
    write_all(slot->made_line);
  }
}

}  // namespace ops
