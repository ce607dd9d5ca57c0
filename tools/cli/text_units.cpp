/*
 * Turns counts and byte sizes into short text with integer arithmetic alone.
 */
#include "tools/cli/text_units.h"

#include <stdio.h>

namespace kqhal::tools {

std::string counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string size_text(uint64_t bytes, bool in_bytes) { return in_bytes ? std::to_string(bytes) : human_size(bytes); }

std::string human_size(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // 1536 >> 10 is 1 but 1536 >> 20 is 0, so 1536 stops at KiB. The limit of 6 keeps the shift at
  // 60 or less.
  int unit = 0;
  while (unit < 6 && bytes >> (10 * (unit + 1)) != 0) ++unit;
  const uint64_t scale = uint64_t{1} << (10 * unit);
  // 1536 splits into 1 and 512, and 512 * 10 / 1024 is 5: "1.5 KiB".
  const uint64_t whole = bytes / scale, rest = bytes % scale;
  char text[64];
  if (rest == 0) {
    snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole), kUnits[unit]);
  } else {
    // Tenths rounded down, so that a size never looks larger than it is
    // (rest < 2^60, so rest * 10 fits).
    snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(whole),
             static_cast<unsigned long long>(rest * 10 / scale), kUnits[unit]);
  }
  return text;
}

}  // namespace kqhal::tools
