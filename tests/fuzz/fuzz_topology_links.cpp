// /sys/block link texts of any content through the state query by type
// code and port, card detection and the sysfs listing: the rules read only
// inside the text, and every descriptor they open is closed again.
//
// Input: byte 0 picks the call, one per input as each scans all 26 disk
// names (and the card reader's LUNs): for byte % 23 below 20 the state
// query of type code 0x301, 0x302, 0x401 or 0x501 (% 4) on hub port / 4,
// then card detection on port 0 and on port 3, then the sysfs listing. The
// rest, cut at the first 0xFF 0x00 pair, is the link text of the disk
// behind hub port 3 and that of the card in the on-chip slot.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace {

// The disk behind hub port 3.
struct Fixture : kqhal::fuzz::DiskAndCard {
  Fixture() : DiskAndCard(3) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 1) return 0;
  const unsigned call = data[0] % 23;
  auto texts = fuzz::split_input(data + 1, size - 1, 2);
  texts.resize(2);
  for (auto& t : texts) t = t.substr(0, t.find('\0')).substr(0, 4000);
  if (texts[0].empty() || texts[1].empty()) return 0;
  Fixture& f = fuzz::kept<Fixture>();
  sim::Board* board = &*f.board;
  // The links alone change: a text that names the devices' real places
  // leads on to them, any other dangles (the rules read the text itself).
  board->make_link(f.disk.block_link, texts[0]);
  board->make_link(f.card.block_link, texts[1]);
  const size_t fds = board->open_descriptors();
  char node[128];
  constexpr int kKinds[] = {0x301, 0x302, 0x401, 0x501};
  if (call < 20) {
    kqHalGetDevState_sync(kKinds[call % 4], call / 4, node);
  } else if (call < 22) {
    if (kqHalSdmmcDetect(0x301, call == 20 ? 0 : 3) > 1) abort();
  } else {
    char paths[8][128];
    const int rows = kqHalGetDevSysfsPath(paths);
    if (rows < 0 || rows > 8) abort();
  }
  // Kept probe descriptors are the registry's; drop them so the board closes clean.
  for (int id = 0; id < kDeviceIdCount; ++id) {
    if (g_hDevProbeFd[id] > 0 && !discovery::probe_entry_is_card_mark(id)) board->close(g_hDevProbeFd[id]);
    discovery::drop_probe_entry(id);
  }
  if (board->open_descriptors() != fds) abort();
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  return 0;
}
