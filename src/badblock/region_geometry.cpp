#include "badblock/region_geometry.h"

namespace kqhal::bbm {
namespace {

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

RegionLayout layout_of(uint32_t beg_addr, uint32_t len, uint32_t block_size) {
  RegionLayout l{};
  l.blocks = len / block_size;
  uint16_t reserved = static_cast<uint16_t>(uint64_t{l.blocks} * 3 / 100);
  l.remap_count = reserved > kCopies ? static_cast<uint16_t>(reserved - kCopies) : 1;
  l.total_len = kHeaderLen + 4u * l.remap_count;
  l.save_start = beg_addr + block_size * (l.blocks - kCopies);
  l.map_start = beg_addr + block_size * (l.blocks - l.remap_count - kCopies);
  return l;
}

uint8_t head_check(const uint8_t* table) { return CNandBbm_GetXorChecksum(table + 2, kHeaderLen - 2, 0); }

uint8_t info_check(const uint8_t* table, uint32_t total_len) {
  return CNandBbm_GetXorChecksum(table + 3, total_len - 3, 0);
}

bool geometry_valid(uint32_t beg_addr, uint32_t len, uint32_t block_size, uint32_t page_size) {
  if (!block_size || !page_size || !len || page_size > block_size || block_size > len) return false;
  if (block_size % page_size || len % block_size || len / block_size < kMinBlocks) return false;
  // The block and page masks of the layers above need powers of two.
  if (!power_of_two(block_size) || !power_of_two(page_size)) return false;
  return uint64_t{beg_addr} + len <= (uint64_t{1} << 32);
}

}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// TotalLen of a table: 32 + 4 x ReMapBlkCnt.
extern "C" uint32_t TNandBbm_GetInfoTotalLen(const NandBbmInfo* info) { return kHeaderLen + 4u * info->ReMapBlkCnt; }

// The SaveRegion start (the first table copy) of a registered region.
extern "C" uint32_t TNandBbm_GetSaveRegionBegAddr(const NandBbmInfo* info) { return layout_of(*info).save_start; }

// The SaveRegion start of a region of this geometry (at least 4 blocks).
extern "C" uint32_t TNandBbm_GetSaveRegionBegAddrEx(uint32_t beg_addr, uint32_t len, uint32_t block_size) {
  return layout_of(beg_addr, len, block_size).save_start;
}

// The MapRegion start (the first spare block) of a registered region; the
// end of its logical part.
extern "C" uint32_t TNandBbm_GetMapRegionBegAddr(const NandBbmInfo* info) {
  return info->BegAddr + info->BlockSize * (info->Len / info->BlockSize - info->ReMapBlkCnt - kCopies);
}
