// /sys/block link texts of any content, through the state rules of a named
// node and the registration of an opened handle: only positions inside the
// text are read, and nothing is printed past the link buffer.
#include <fcntl.h>
#include <stdint.h>

#include <string>

#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/board.h"
#include "sim/storage_topology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  // A symlink's target is a text without NUL of at most PATH_MAX - 1 bytes.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  if (text.empty() || text.size() >= 4096) return 0;
  g_debug_level = 0;  // every message is formatted, so their arguments are exercised
  sim::ScopedBoard board;
  sim::DiskConfig config;
  config.letter = 'b';
  config.sectors = 64;
  config.link_text = text;
  sim::add_usb_disk_behind_hub(*board, 1, config);
  sim::MmcConfig card;
  card.index = 0;
  card.sectors = 64;
  card.link_text = text;
  sim::add_mmc_card(*board, card);
  for (unsigned port = 0; port <= 4; ++port) {
    kqHalGetDevState_byName(0x401, port, "/dev/sdb");
    kqHalGetDevState_byName(0x301, port, "/dev/mmcblk0");
  }
  kqHalHandle h = kqHalSdmmcOpenDev(0x401, 1, "/dev/sdb", O_RDWR);
  if (h) kqHalSdmmcClose(&h);
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  g_debug_level = 5;
  return 0;
}
