// "sys.info" slots of any content: the store must pick a valid copy or
// none, never read past a slot, and a write after it must read back with
// the next index.
//
// Input: byte 0, when odd, asks for the write and the read back after the
// read (a write costs four times a read, so half the inputs only read);
// the rest fills the first page of slot 0, then of slot 1, and so on.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "fuzz_support.h"
#include "kqhal_system.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"

namespace {

constexpr uint32_t kSlots = 4;

// The partition and a handle on it, kept open from input to input.
struct Fixture {
  Fixture() {
    flash.add_partition(3, "sys.info", 0, kSlots);
    handle = kqhal_NandOpen("sys.info", 0);
    if (!handle) abort();
  }
  ~Fixture() { kqhal_NandClose(&handle); }
  kqhal::sim::ScopedBoard board;
  kqhal::sim::NandFlash flash{*board, kqhal::sim::NandGeometry{.pages_per_block = 4, .block_count = kSlots}};
  NandHandle* handle = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 1) return 0;
  const bool write = data[0] % 2 != 0;
  ++data;
  --size;
  Fixture& f = fuzz::kept<Fixture>();
  sim::NandFlash& flash = f.flash;
  const auto& g = flash.chip().geometry();
  // Erased slots (the write of the previous input is gone), each slot's
  // first page the next page-size run of the input.
  for (uint32_t slot = 0; slot < kSlots; ++slot) flash.chip().erase(slot);
  for (uint32_t slot = 0; slot < kSlots && size > 0; ++slot) {
    const size_t n = std::min<size_t>(size, g.page_size);
    flash.chip().preset_page(slot * g.pages_per_block, {data, n});
    data += n;
    size -= n;
  }
  NandHandle* h = f.handle;
  SysInfoHeader header;
  SysInfoParam param;
  const int found = kqhal_ReadSysInfo(h, &header, &param);
  if (found && (header.Tag != SYSINFO_TAG || header.Len != SYSINFO_RECORD_LEN || header.Index == 0)) abort();
  if (!write) return 0;
  param.EmrgFlag ^= 0x5A;  // a change, so the write goes to the flash
  kqhal_WriteSysInfo(h, &param);
  SysInfoHeader after;
  SysInfoParam back;
  if (!kqhal_ReadSysInfo(h, &after, &back) || memcmp(&back, &param, sizeof back) != 0) abort();
  // The next index after the one found (none found: 0), 0xFFFFFFFF followed by 1.
  const uint32_t found_index = found ? header.Index : 0;
  if (after.Index != (found_index == 0xFFFFFFFFu ? 1 : found_index + 1)) abort();
  return 0;
}
