// How the tool writes quantities for people: counts with their noun in the
// right number ("1 sector", "3 sectors"), sizes in binary units the way
// lsblk shows them ("64 GiB", "6.5 MiB"), and codes as hexadecimal text
// ("0x502"), the form the JSON output puts beside a code's value.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace kqhal::tools {

// "1 sector", "0 sectors", "2 blocks": `count` and `noun`, with an "s" for
// every count but 1.
std::string counted(uint64_t count, const std::string& noun);

// A byte count in the largest binary unit that keeps it at 1 or more, with
// one decimal unless it is whole in that unit: "512 B", "1.5 KiB", "64 GiB".
std::string human_size(uint64_t bytes);

// A size cell of a table: the plain byte count when `in_bytes` (--bytes),
// else human_size.
std::string size_text(uint64_t bytes, bool in_bytes);

// `value` as "0x%x" at least `digits` hexadecimal digits wide. (Inline, so
// that the record decoder, which a fuzz target builds alone, needs nothing
// more.)
inline std::string hex_text(uint64_t value, int digits = 1) {
  char text[24];
  snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace kqhal::tools
