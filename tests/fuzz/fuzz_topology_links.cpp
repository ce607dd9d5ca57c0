// /sys/block link texts of any content through the state query by type
// code and port, card detection and the sysfs listing: the rules read only
// inside the text, and every descriptor they open is closed again.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/board.h"
#include "sim/storage_topology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  auto texts = fuzz::split_input(data, size, 2);
  texts.resize(2);
  for (auto& t : texts) t = t.substr(0, t.find('\0')).substr(0, 4000);
  if (texts[0].empty() || texts[1].empty()) return 0;
  sim::ScopedBoard board;
  sim::DiskConfig config;
  config.letter = 'b';
  config.sectors = 64;
  config.link_text = texts[0];
  sim::add_usb_disk_behind_hub(*board, 3, config);
  sim::MmcConfig card;
  card.index = 0;
  card.sectors = 64;
  card.link_text = texts[1];
  sim::add_mmc_card(*board, card);
  const size_t fds = board->open_descriptors();
  char node[128];
  for (int devid : {0x301, 0x302, 0x401, 0x501}) {
    for (unsigned port = 0; port <= 4; ++port) kqHalGetDevState_sync(devid, port, node);
  }
  kqHalSdmmcDetect(0x301, 0);
  kqHalSdmmcDetect(0x301, 3);
  char paths[8][128];
  const int rows = kqHalGetDevSysfsPath(paths);
  if (rows < 0 || rows > 8) abort();
  // Kept probe descriptors are the registry's; drop them so the board closes clean.
  for (int id = 0; id < kDeviceIdCount; ++id) {
    if (g_hDevProbeFd[id] > 0 && !discovery::probe_entry_is_card_mark(id)) board->close(g_hDevProbeFd[id]);
    discovery::drop_probe_entry(id);
  }
  if (board->open_descriptors() != fds) abort();
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  return 0;
}
