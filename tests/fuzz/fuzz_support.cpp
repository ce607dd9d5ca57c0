/*
 * Serves the targets at each input and builds their shared devices; the DiskAndCard constructor
 * adds its disk in the initializer list, which works because board is declared before disk.
 */
#include "fuzz_support.h"

#include <stdio.h>

#include <vector>

namespace kqhal::fuzz {

void quiet_stdout() {
  static const bool done = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)done;
}

std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    // Once `most` pieces exist, further separators stay in the last one as data: with most 2, "a
    // FF 00 b FF 00 c" gives "a" and "b FF 00 c".
    if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0x00 && pieces.size() < most) {
      pieces.emplace_back();
      ++i;
      continue;
    }
    pieces.back().push_back(static_cast<char>(data[i]));
  }
  return pieces;
}

sim::DiskConfig small_disk(char letter) {
  sim::DiskConfig config;
  config.letter = letter;
  config.sectors = 64;
  return config;
}

DiskAndCard::DiskAndCard(int hub_port) : disk(sim::add_usb_disk_behind_hub(*board, hub_port, small_disk('b'))) {
  sim::MmcConfig config;
  config.index = 0;
  config.sectors = 64;
  card = sim::add_mmc_card(*board, config);
}

}  // namespace kqhal::fuzz
