// The board driver's "max_request_io_cost_time" record of any content: the
// metrics decoder reads a bounded number and splits it into its fields.
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace {

struct Fixture {
  kqhal::sim::ScopedBoard board;
  kqhal::sim::StorageDevice disk = kqhal::sim::add_usb_disk_behind_hub(*board, 1, kqhal::fuzz::small_disk('b'));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  Fixture& f = fuzz::kept<Fixture>();
  f.board->write_file(f.disk.device_dir + "/max_request_io_cost_time",
                      std::string(reinterpret_cast<const char*>(data), size));
  int kind = 0, cost = 0, state = 0;
  KqHalSdmmcGetOptMetrics(0, 0, "/dev/sdb", &kind, &cost, &state);
  return 0;
}
