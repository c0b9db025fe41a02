/*
 * Formats and throttles the console progress line and sums the input sizes that give its total.
 */
#include "cli/progress.hpp"

#include "ops/protect.hpp"
#include "ops/size_text.hpp"

namespace kzq::cli {

std::string progress_text(uint64_t done, uint64_t total) {
  if (total == 0) return ops::size_for_people(done);
  return ops::size_for_people(done) + " of " + ops::size_for_people(total);
}

void print_progress(ConsoleProgress& progress, uint64_t done) {
  print_progress(progress, done, ProgressClock::now(), standard_error());
}

void print_progress(ConsoleProgress& progress, uint64_t done, ProgressClock::time_point now, OutputStream& stream) {
  if (!progress.enabled) return;
  // The first call always draws. A later call 150 ms after the last drawn line is dropped, and the
  // next call past 200 ms shows its own count.
  if (progress.last_print && now - *progress.last_print < kProgressInterval) return;
  // The time is recorded before the write, so a failed write still resets the interval.
  progress.last_print = now;
  // The spaces clear what is left of a longer line before it.
  stream.write("\r" + progress_text(done, progress.total) + "    ");
  progress.printed = true;
}

uint64_t total_input_size(const std::vector<std::filesystem::path>& inputs) {
  uint64_t total = 0;
  for (const auto& input : inputs) total += ops::tree_size(input);
  return total;
}

}  // namespace kzq::cli
