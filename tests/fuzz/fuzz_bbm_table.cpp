// Bad-block table copies of any content in the save region of a fresh
// manager's region: registering the region must load a table whose every
// translation stays inside the region's logical part or its spares, or
// refuse; a managed write and read through whatever was loaded must agree;
// nothing may be left open or allocated.
//
// Input: byte 0 chooses the copies whose two checksums the target puts
// right (bit k for copy k), so that table contents beyond the checksums are
// reached; byte 1 picks the logical block written; the rest, cut at each
// 0xFF 0x00 pair, is the first page of copies 0 to 3.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kqhal_nand.h"
#include "mtd.h"
#include "nandbbm.h"
#include "sim/board.h"
#include "sim/nand_mtd.h"

namespace {

constexpr uint32_t kPagesPerBlock = 4;
constexpr uint32_t kBlocks = 200;     // the region: 194 logical blocks,
constexpr uint32_t kLogical = 194;    // 2 spares, 4 table copies
constexpr uint32_t kSaveBlock = 196;

// Puts HeadCheck (XOR of bytes 2-31) and InfoCheck (XOR of bytes 3 to the
// table's end, as its ReMapBlkCnt gives it) right, as far as the page holds.
void fix_checksums(std::string& page) {
  if (page.size() < 32) return;
  auto* b = reinterpret_cast<uint8_t*>(page.data());
  const uint32_t entries = b[30] | (b[31] << 8);
  const size_t total = std::min<size_t>(32 + 4 * size_t{entries}, page.size());
  uint8_t info = 0;
  for (size_t i = 3; i < total; ++i) info ^= b[i];
  b[2] = info;
  uint8_t head = 0;
  for (size_t i = 2; i < 32; ++i) head ^= b[i];
  b[1] = head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 2) return 0;
  const uint8_t fix = data[0];
  const uint32_t lblk = data[1] % kLogical;
  auto copies = fuzz::split_input(data + 2, size - 2, 4);
  {
    sim::ScopedBoard board;
    sim::NandFlash flash(*board, sim::NandGeometry{.pages_per_block = kPagesPerBlock, .block_count = kBlocks});
    flash.add_partition(15, "raw", 0, kBlocks);
    const auto& g = flash.chip().geometry();
    for (size_t k = 0; k < copies.size(); ++k) {
      std::string& page = copies[k];
      if (page.size() > g.page_size) page.resize(g.page_size);
      if (fix & (1u << k)) fix_checksums(page);
      const auto* bytes = reinterpret_cast<const uint8_t*>(page.data());
      if (!page.empty()) flash.chip().preset_page((kSaveBlock + k) * kPagesPerBlock, {bytes, page.size()});
    }

    NandHandle* h = kqhal_NandOpen("raw", 1);
    if (h) {
      NandInfo info{};
      if (!kqhal_NandGetInfo(h, &info) || info.Size != kLogical * g.block_size()) abort();
      const NandBbmInfo* table = TNandBbm_GetInfo(11, 0, 1);
      if (!table) abort();
      for (uint32_t b = 0; b < kLogical; ++b) {
        const uint32_t phys = TNandBbm_GetPhyAddr(table, b * g.block_size());
        if (phys != 0xFFFFFFFFu && phys >= kSaveBlock * g.block_size()) abort();
      }
      std::vector<uint8_t> page(g.page_size), back(g.page_size);
      for (uint32_t i = 0; i < g.page_size; ++i) page[i] = static_cast<uint8_t>(i * 13 + lblk);
      const uint32_t at = lblk * g.block_size();
      kqhal_NandErase(h, at, g.block_size());
      if (kqhal_NandWrite(h, at, page.data(), g.page_size) == g.page_size) {
        if (kqhal_NandRead(h, at, back.data(), g.page_size) != g.page_size || back != page) abort();
      }
      kqhal_NandClose(&h);
    }
    for (MtdItem* item : Mtd_pItems) {
      if (item) abort();  // the handle's close, or the failed open, released it
    }
    if (board->open_descriptors() != 0 || board->live_allocations() != 0) abort();
  }
  return 0;
}
