// The pixels of a PNG picture, for tests that look at what a browser drew.
// Reads what Chromium's screenshots are: 8-bit RGB or RGBA, not
// interlaced; anything else is refused.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kqhal_tool_test {

struct PngImage {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row after row (alpha dropped)
};

// Decodes `bytes`, a whole PNG file. Throws std::runtime_error saying what
// is wrong with a file it cannot read.
PngImage decode_png(const std::string& bytes);

}  // namespace kqhal_tool_test
