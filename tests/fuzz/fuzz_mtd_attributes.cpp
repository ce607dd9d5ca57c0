// MTD sysfs attribute texts of any content: the attribute readers fill
// their record without overrunning a field, whatever each file holds.
#include <stdint.h>
#include <string.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "mtd.h"
#include "sim/board.h"
#include "sim/nand_mtd.h"

namespace {

const char* const kAttributes[] = {"size",       "subpagesize",  "writesize",     "erasesize",
                                   "numeraseregions", "oobsize", "flags",         "type",
                                   "name",       "offset",       "dev",           "bad_blocks",
                                   "bbt_blocks", "ecc_failures", "ecc_step_size", "ecc_strength",
                                   "bitflip_threshold", "corrected_bits"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  sim::ScopedBoard board;
  sim::NandFlash flash(*board, sim::NandGeometry{.pages_per_block = 4, .block_count = 4});
  flash.add_partition(2, "raw", 0, 4);
  auto pieces = fuzz::split_input(data, size, sizeof kAttributes / sizeof *kAttributes);
  for (size_t i = 0; i < pieces.size(); ++i) flash.set_attribute(2, kAttributes[i], pieces[i]);

  MtdPartInfo info;
  memset(&info, 0, sizeof info);
  Mtd_GetPartInfoByIndex(2, &info);
  if (memchr(info.type, '\0', sizeof info.type) == nullptr || memchr(info.name, '\0', sizeof info.name) == nullptr) {
    abort();  // the texts stay terminated inside their fields
  }
  struct mtd_ecc_stats stats;
  Mtd_GetEccStatsByIndex(2, &stats);
  char text[16];
  for (const char* attribute : kAttributes) {
    Mtd_GetPartInfoIntItem(2, attribute);
    Mtd_GetPartInfoHexItem(2, attribute);
    const int n = Mtd_GetPartInfoStringItem(2, attribute, text, sizeof text);
    if (n >= static_cast<int>(sizeof text)) abort();
  }
  return 0;
}
