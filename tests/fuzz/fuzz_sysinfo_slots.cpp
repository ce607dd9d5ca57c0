// "sys.info" slots of any content: the store must pick a valid copy or
// none, never read past a slot, and a write after it must read back.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "fuzz_support.h"
#include "kqhal_system.h"
#include "sim/board.h"
#include "sim/nand_mtd.h"

namespace {

constexpr uint32_t kSlots = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  sim::ScopedBoard board;
  sim::NandFlash flash(*board, sim::NandGeometry{.pages_per_block = 4, .block_count = kSlots});
  flash.add_partition(3, "sys.info", 0, kSlots);
  const auto& g = flash.chip().geometry();
  // Each slot's first page takes the next page-size run of the input.
  for (uint32_t slot = 0; slot < kSlots && size > 0; ++slot) {
    const size_t n = std::min<size_t>(size, g.page_size);
    flash.chip().preset_page(slot * g.pages_per_block, {data, n});
    data += n;
    size -= n;
  }
  NandHandle* h = kqhal_NandOpen("sys.info", 0);
  if (!h) abort();
  SysInfoHeader header;
  SysInfoParam param;
  const int found = kqhal_ReadSysInfo(h, &header, &param);
  if (found && (header.Tag != SYSINFO_TAG || header.Len != SYSINFO_RECORD_LEN || header.Index == 0)) abort();
  param.EmrgFlag ^= 0x5A;  // a change, so the write goes to the flash
  kqhal_WriteSysInfo(h, &param);
  SysInfoHeader after;
  SysInfoParam back;
  if (!kqhal_ReadSysInfo(h, &after, &back) || memcmp(&back, &param, sizeof back) != 0) abort();
  kqhal_NandClose(&h);
  return 0;
}
