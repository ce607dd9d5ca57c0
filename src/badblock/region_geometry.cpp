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

bool sizes_valid(uint32_t block_size, uint32_t page_size) {
  // The block and page masks of the layers above need powers of two.
  return power_of_two(block_size) && power_of_two(page_size) && page_size <= block_size;
}

bool geometry_valid(uint32_t beg_addr, uint32_t len, uint32_t block_size, uint32_t page_size) {
  if (!sizes_valid(block_size, page_size) || !len || block_size > len) return false;
  if (len % block_size || len / block_size < kMinBlocks) return false;
  return uint64_t{beg_addr} + len <= (uint64_t{1} << 32);
}

bool table_usable(const NandBbmInfo* info) {
  return info && sizes_valid(info->BlockSize, info->PageSize) &&
         info->Len / info->BlockSize >= uint32_t{info->ReMapBlkCnt} + kCopies;
}

}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// TotalLen of a table: 32 + 4 x ReMapBlkCnt; 0 for null.
extern "C" uint32_t TNandBbm_GetInfoTotalLen(const NandBbmInfo* info) {
  if (!info) return 0;
  return kHeaderLen + 4u * info->ReMapBlkCnt;
}

// The SaveRegion start (the first table copy) of a registered region; 0 for
// a table that is not usable (table_usable).
extern "C" uint32_t TNandBbm_GetSaveRegionBegAddr(const NandBbmInfo* info) {
  if (!table_usable(info)) return 0;
  return layout_of(*info).save_start;
}

// The SaveRegion start of a region of this geometry; 0 for a block size of
// 0 or a region of fewer than 4 blocks (it has no SaveRegion).
extern "C" uint32_t TNandBbm_GetSaveRegionBegAddrEx(uint32_t beg_addr, uint32_t len, uint32_t block_size) {
  if (block_size == 0 || len / block_size < kCopies) return 0;
  return layout_of(beg_addr, len, block_size).save_start;
}

// The MapRegion start (the first spare block) of a registered region; the
// end of its logical part. 0 for a table that is not usable.
extern "C" uint32_t TNandBbm_GetMapRegionBegAddr(const NandBbmInfo* info) {
  if (!table_usable(info)) return 0;
  return info->BegAddr + info->BlockSize * (info->Len / info->BlockSize - info->ReMapBlkCnt - kCopies);
}
