// Shared set-up of the fuzz targets: the library's own messages go to
// /dev/null (libFuzzer reports on standard error), and each target's
// simulated board is built once and kept for the whole run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace kqhal::fuzz {

// Silences standard output once per process.
void quiet_stdout();

// The input cut into pieces at each 0xFF 0x00 pair (a separator no text
// piece of interest needs), at most `most` pieces.
std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t most);

// The fixture of a target (its simulated board, installed as the library's
// kernel, and what it built on it), made at the first input and kept until
// the process ends. A board costs a temporary file tree and every device's
// files, far more than the work of one input, so a target builds its board
// once and at each input replaces only what that input fuzzes, leaving the
// board as every input finds it.
template <class Fixture>
Fixture& kept() {
  static Fixture fixture;
  return fixture;
}

// A disk of 64 sectors at /dev/sd<letter>, as the targets build theirs.
sim::DiskConfig small_disk(char letter);

// The board of the link-text targets: a disk /dev/sdb behind hub port
// `hub_port` and a card /dev/mmcblk0 in the on-chip slot.
struct DiskAndCard {
  explicit DiskAndCard(int hub_port);
  sim::ScopedBoard board;
  sim::StorageDevice disk, card;
};

}  // namespace kqhal::fuzz
