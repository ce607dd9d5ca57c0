// Shared set-up of the fuzz targets: the library's own messages go to
// /dev/null (libFuzzer reports on standard error), and a simulated board is
// installed for the whole run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace kqhal::fuzz {

// Silences standard output once per process.
void quiet_stdout();

// The input cut into pieces at each 0xFF 0x00 pair (a separator no text
// piece of interest needs), at most `most` pieces.
std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t most);

}  // namespace kqhal::fuzz
