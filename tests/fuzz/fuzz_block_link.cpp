// /sys/block link texts of any content, through the state rules of a named
// node and the registration of a handle (what the open by name registers
// once it has proven the disk): only positions inside the text are read,
// and nothing is printed past the link buffer.
//
// Input: byte 0 picks the hub port the rules are asked about (byte % 5);
// the rest, up to a NUL, is the link text of /dev/sdb and /dev/mmcblk0.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "block/block_handle.h"
#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace {

// The disk behind hub port 1.
struct Fixture : kqhal::fuzz::DiskAndCard {
  Fixture() : DiskAndCard(1) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 1) return 0;
  const unsigned port = data[0] % 5;
  // A symlink's target is a text without NUL of at most PATH_MAX - 1 bytes.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  if (text.empty() || text.size() >= 4096) return 0;
  Fixture& f = fuzz::kept<Fixture>();
  // The links alone change: a text that names the devices' real places
  // leads on to them, any other dangles (the rules read the text itself).
  f.board->make_link(f.disk.block_link, text);
  f.board->make_link(f.card.block_link, text);
  g_debug_level = 0;  // every message is formatted, so their arguments are exercised
  kqHalGetDevState_byName(0x401, port, "/dev/sdb");
  kqHalGetDevState_byName(0x301, port, "/dev/mmcblk0");
  hDevSdmmc h;
  memset(&h, 0, sizeof h);
  snprintf(h._devRealName, sizeof h._devRealName, "/dev/sdb");
  discovery::register_handle(&h, 0x401, port);
  discovery::forget_handle(&h);
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  g_debug_level = 5;
  return 0;
}
