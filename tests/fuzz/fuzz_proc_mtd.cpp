// /proc/mtd of any content: the partition lookup must answer a number or
// -1 and never read outside the text.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "mtd.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"

namespace {

struct Fixture {
  kqhal::sim::ScopedBoard board;
  kqhal::sim::NandFlash flash{*board, kqhal::sim::NandGeometry{.pages_per_block = 4, .block_count = 4}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  fuzz::kept<Fixture>().flash.set_proc_mtd(std::string(reinterpret_cast<const char*>(data), size));
  for (const char* name : {"sys.info", "raw", "", "r"}) {
    const int index = Mtd_GetPartIndex(name);
    if (index < -1) abort();
  }
  return 0;
}
