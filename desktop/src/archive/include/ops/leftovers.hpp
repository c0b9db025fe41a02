#pragma once
// What a process that has to end at once (a second Ctrl-C) would leave half-made: the temporary archive
// or the staging folder of the operation under way. The operation notes it for as long as it exists;
// the ending process, from a signal handler, deletes a noted file and names a noted folder.
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "kzq/platform.hpp"

namespace ops {

namespace fs = std::filesystem;

enum class LeftoverKind : uint8_t { File, Folder };

namespace detail {
struct LeftoverSlot;
}  // namespace detail

// Notes the item until dropped (or reset). Does nothing until keep_leftover_notes has been called, so
// a program that never ends that way (several jobs at once, each with its own temporary items) pays
// nothing. One note at a time: a newer one takes the place of an older one.
class LeftoverNote {
 public:
  LeftoverNote() = default;
  // The item `name` in the open folder `folder`, which the note keeps a descriptor of: the item is
  // found there, and only while it is still the one noted now, however the folder is renamed
  // meanwhile. `shown` is the item's path for what is said. For a folder, `made` is the path of the
  // destination folder the run made to hold it (the open folder itself), if it did: left behind with
  // it, or without it once the staging folder has gone, it is named too.
  LeftoverNote(const kzq::platform::File& folder, const fs::path& name, const fs::path& shown, LeftoverKind kind,
               const fs::path& made = {});
  LeftoverNote(LeftoverNote&& other) noexcept;
  LeftoverNote& operator=(LeftoverNote&& other) noexcept;
  LeftoverNote(const LeftoverNote&) = delete;
  LeftoverNote& operator=(const LeftoverNote&) = delete;
  ~LeftoverNote();

  void reset();

 private:
  detail::LeftoverSlot* slot_ = nullptr;
};

// Turns the notes on for the rest of the process.
void keep_leftover_notes();

// For a process about to end at once, async-signal-safe: unlinks the noted file, through its folder's
// descriptor, or writes a line to standard error that says it could not; for a noted folder, which
// there is no time to empty, writes a line that names it when it is still there, and one that names
// the destination folder the run made, when that is still there. Runs once; later calls do nothing.
void take_leftover_at_once();

}  // namespace ops
