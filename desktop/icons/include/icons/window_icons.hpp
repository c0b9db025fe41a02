#pragma once
// The program's icon at the sizes the window offers its window manager, as PNG files compiled in.
#include <cstddef>
#include <span>

namespace icons {

struct PngImage {
  int size;  // width and height in pixels
  std::span<const unsigned char> bytes;
};

// Smallest first.
std::span<const PngImage> window_icons();

}  // namespace icons
