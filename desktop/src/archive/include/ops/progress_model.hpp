#pragma once
// What a job's progress reports are built from, known before the job's operation starts.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ops {

// A count that an operation advances while another part of the program reads it (the archive bytes
// an open has read so far).
using SharedCounter = std::shared_ptr<std::atomic<uint64_t>>;

struct ProgressModel {
  std::optional<uint64_t> total;
  // The files in the order the operation works through them, and for each the sum of the sizes of it
  // and every file before it.
  std::vector<std::string> names;
  std::vector<uint64_t> ends;
  // Advanced by the operation itself; its share of `denominator` is the progress when there is no total.
  SharedCounter outside_counter;
  uint64_t denominator = 0;

  // The sum of all sizes: the last end, 0 when there are no files.
  uint64_t last_end() const { return ends.empty() ? 0 : ends.back(); }
};

}  // namespace ops
