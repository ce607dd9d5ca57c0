// MTD sysfs attribute texts of any content: the attribute readers fill
// their record without overrunning a field, whatever each file holds.
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "mtd/attribute_number.h"
#include "mtd.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"

namespace {

const char* const kAttributes[] = {"size",       "subpagesize",  "writesize",     "erasesize",
                                   "numeraseregions", "oobsize", "flags",         "type",
                                   "name",       "offset",       "dev",           "bad_blocks",
                                   "bbt_blocks", "ecc_failures", "ecc_step_size", "ecc_strength",
                                   "bitflip_threshold", "corrected_bits"};
constexpr size_t kAttributeCount = sizeof kAttributes / sizeof *kAttributes;
// The attribute readers read at most this many bytes of a file.
constexpr size_t kReadChars = 127;

struct Fixture {
  Fixture() { flash.add_partition(2, "raw", 0, 4); }
  kqhal::sim::ScopedBoard board;
  kqhal::sim::NandFlash flash{*board, kqhal::sim::NandGeometry{.pages_per_block = 4, .block_count = 4}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  sim::NandFlash& flash = fuzz::kept<Fixture>().flash;
  // Every attribute, so that none keeps the text of an earlier input.
  auto pieces = fuzz::split_input(data, size, kAttributeCount);
  pieces.resize(kAttributeCount);
  for (size_t i = 0; i < kAttributeCount; ++i) flash.set_attribute(2, kAttributes[i], pieces[i]);

  MtdPartInfo info;
  memset(&info, 0, sizeof info);
  Mtd_GetPartInfoByIndex(2, &info);
  if (memchr(info.type, '\0', sizeof info.type) == nullptr || memchr(info.name, '\0', sizeof info.name) == nullptr) {
    abort();  // the texts stay terminated inside their fields
  }
  struct mtd_ecc_stats stats;
  Mtd_GetEccStatsByIndex(2, &stats);
  // A text too long for a small destination is refused, not cut into it.
  char text[16];
  if (Mtd_GetPartInfoStringItem(2, "name", text, sizeof text) >= static_cast<int>(sizeof text)) abort();
  // Both number parsers on every text, as the readers hand it over (at
  // most 127 bytes, up to a NUL), straight: each attribute read through the
  // board costs far more than its parse.
  for (const std::string& piece : pieces) {
    const std::string read = piece.substr(0, kReadChars);
    mtd::parse_decimal(read.c_str());
    mtd::parse_prefixed_hex(read.c_str());
  }
  return 0;
}
