#pragma once
// The progress line of a running command: "\r1.5 MiB of 3.0 MiB    " on standard error, redrawn in
// place at most every 200 ms, and only when standard error is a terminal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.hpp"

namespace kzq::cli {

using ProgressClock = std::chrono::steady_clock;

// The least time between two progress lines.
constexpr std::chrono::nanoseconds kProgressInterval{200'000'000};

// One per operation.
struct ConsoleProgress {
  std::optional<ProgressClock::time_point> last_print;
  uint64_t total = 0;  // shown after "of"; 0 means there is no total
  bool enabled = false;
  bool printed = false;  // at least one line was written, so the command ends it with "\n"
};

// "{done} of {total}", or "{done}" alone when the total is 0; counts in binary units.
std::string progress_text(uint64_t done, uint64_t total);

// The progress callback: draws the line on standard error.
void print_progress(ConsoleProgress& progress, uint64_t done);
// The same at a given instant on a given stream.
void print_progress(ConsoleProgress& progress, uint64_t done, ProgressClock::time_point now, OutputStream& stream);

// The bytes of the regular files at or under the inputs, added with wrapping.
uint64_t total_input_size(const std::vector<std::filesystem::path>& inputs);

}  // namespace kzq::cli
