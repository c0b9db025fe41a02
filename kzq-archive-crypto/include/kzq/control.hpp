#pragma once
// Progress, plan, entry and cancellation of one long library operation, and copying under it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kzq/archive_error.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace kzq {

constexpr size_t kBlockSize = 65536;

struct PlanEvent {
  std::optional<uint64_t> entries;
  std::optional<uint64_t> bytes;
};

struct EntryEvent {
  uint64_t index = 0;
  std::string name;
  uint64_t size = 0;
  bool is_dir = false;
};

// The callbacks and the cancel flag belong to the caller; the library only adds to total.
struct Control {
  std::function<void(uint64_t)> progress;
  std::function<void(const PlanEvent&)> plan;
  std::function<void(const EntryEvent&)> entry;
  const std::atomic<uint8_t>* cancel = nullptr;
  uint64_t total = 0;
  // The file the archive is being written to, by device and inode. A walk that meets it (an input
  // folder reaching the output's folder through a bind mount) refuses it rather than reading the
  // archive into itself.
  struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
  };
  std::optional<FileId> archive_file;
  // The same file's own name in its folder. Through a FUSE view of an input folder the walk meets the
  // archive under another device and inode, but under this name, which is drawn at random for it.
  std::string archive_name;

  ArchiveResult<void> check_cancel() const;
  ArchiveResult<void> add_progress(uint64_t n);
  void report_plan(const PlanEvent& event) const;
  void report_entry(uint64_t index, const std::string& name, uint64_t size, bool is_dir) const;
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0; }
};

// Copies reader to writer in 64 KiB blocks, reporting progress and checking cancellation per block.
ArchiveResult<uint64_t> copy_with_control(Reader& reader, Writer& writer, Control& control);

// A zero-filled 64 KiB buffer, wiped when freed.
SecureBuffer block_buffer();

// Fills the buffer from the system's cryptographic random source.
ArchiveResult<void> random_fill(Bytes buffer);

}  // namespace kzq
