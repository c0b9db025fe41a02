#pragma once
// The inputs of a write (files and folders the user chose) as archive entries: named, checked, in a
// fixed order, handed to a sink one by one; and the reader that holds each file to its walked size.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kzq/archive_error.hpp"
#include "kzq/control.hpp"
#include "kzq/file_time.hpp"
#include "kzq/io.hpp"
#include "kzq/platform.hpp"

namespace kzq {

// One file or folder of the walk.
struct InputEntry {
  bool is_dir = false;
  // '/'-separated UTF-8 path from the archive root; a folder's ends in '/'.
  std::string name;
  // Files only: the full path (for people and tests), and the size the walk found.
  std::filesystem::path source;
  uint64_t size = 0;
  std::optional<FileTime> modified;
  // Files only: the folder the walk listed the file in (null for a file given as an input) and its
  // name there. open_input_file opens through these, never again by the full path.
  std::shared_ptr<const platform::File> folder;
  std::filesystem::path leaf;
};

// Opens a file entry for reading relative to the folder it was listed in, so that a folder of the
// inputs swapped for a symbolic link after the walk looked at it is never followed. Never through a
// final symbolic link; FIFOs and devices are refused without blocking.
IoResult<platform::File> open_input_file(const InputEntry& entry);

// Called once per entry in walk order; the first failure ends the walk and is its result.
using EntrySink = std::function<ArchiveResult<void>(const InputEntry&)>;

// The archive name of one input: its last component, which must be UTF-8 and a safe entry name.
ArchiveResult<std::string> input_archive_name(const std::filesystem::path& path);

// Walks the inputs in the order given; inside each folder the children follow in ascending byte order
// of their names, depth-first, each folder before its contents. Symbolic links, FIFOs, devices and
// sockets are refused (never opened); two inputs with one name are refused. The cancel flag is checked
// before each entry. Below the inputs every look-up goes through the descriptor of the folder it is
// in, opened without following links, so a folder swapped during the walk cannot lead outside.
ArchiveResult<void> walk_inputs(std::span<const std::filesystem::path> inputs, const EntrySink& sink,
                                const Control& control);

// The same walk, only counting: entries (files and folders) and the sum of the file sizes. Everything
// walk_inputs would refuse is refused here first.
ArchiveResult<PlanEvent> plan_inputs(std::span<const std::filesystem::path> inputs, const Control& control);

// A tar header's time: whole seconds since 1970, 0 for no time or a time before 1970.
uint64_t tar_mtime(const std::optional<FileTime>& modified);

// Reads one input file and fails when it holds fewer or more bytes than the walk found. Failures are
// I/O errors carrying an ArchiveError (into_io_error), for the foreign copy loops it sits under.
class SizeCheckedReader final : public Reader {
 public:
  // Plain: for a copy loop that does its own progress and cancel checks. `name`, the entry's archive
  // name, is what the failure names ("a file" when empty).
  SizeCheckedReader(Reader& file, uint64_t expected, std::string name = {})
      : file_(file), remaining_(expected), name_(std::move(name)) {}
  // Controlled: checks the cancel flag before and reports progress after every read.
  SizeCheckedReader(Reader& file, uint64_t expected, Control& control, std::string name = {})
      : file_(file), remaining_(expected), control_(&control), name_(std::move(name)) {}

  IoResult<size_t> read(Bytes buf) override;
  uint64_t remaining() const { return remaining_; }

 private:
  IoError changed(const char* how) const;

  Reader& file_;
  uint64_t remaining_;
  Control* control_ = nullptr;
  std::string name_;
};

}  // namespace kzq
