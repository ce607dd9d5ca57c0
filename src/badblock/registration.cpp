// Registering a region: the newest valid of its four stored tables, or a
// fresh one.
//
// Among the valid copies (stored_copy.h) the highest PageId wins; a copy
// with PageId 0 (a table never written) never does. With none valid the
// region starts with a fresh table (PageId 0, every spare FREE) that stays
// in memory until the first replacement writes it. Damaged or missing
// copies are not repaired here: the next table update rewrites all four.
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/stored_copy.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// The descriptor checks; false when the region is refused (logged). `func`
// names the exported routine in the messages.
bool region_acceptable(const char* func, const RegionInfo& r) {
  if (!geometry_valid(r.BegAddr, r.Len, r.BlockSize, r.PageSize)) {
    KQHAL_BBM_LOG_AS(func,
                     "Invaild Param,Id=0x%x,Addr=0x%x,BlockSize=0x%x,PageSize=0x%x,FlashLen=0x%x,Min=%d", r.FlashId,
                     r.BegAddr, r.BlockSize, r.PageSize, r.Len, static_cast<int>(kMinBlocks));
    return false;
  }
  if (r.PageSize > kCopyBuffer) {
    KQHAL_BBM_LOG_AS(func, "Invaild Param,PageSize=0x%x,TmpBufSize=0x%x", r.PageSize,
                     kCopyBuffer);
    return false;
  }
  // A remapped block is found by its 16-bit LBlk: a logical block numbered
  // above that could be remapped but never found again.
  uint32_t last_lblk = (layout_of(r.BegAddr, r.Len, r.BlockSize).map_start - 1) / r.BlockSize;
  if (last_lblk > kMaxLBlk) {
    KQHAL_BBM_LOG_AS(func, "Invaild Param,LBlk=0x%x,MaxLBlk=0x%x", last_lblk, kMaxLBlk);
    return false;
  }
  return true;
}

// Takes stored copy k at `addr` into `held` when it is valid and newer
// (scratch holds `total_len` bytes); logs why a copy is passed over, except
// for blocks that hold no table at all and copies that are not newer.
void consider_copy(const char* func, const RegionInfo& r, uint32_t addr, NandBbmInfo& held, uint8_t* scratch,
                   uint32_t total_len) {
  const StoredCopy c = judge_copy(r, held.ReMapBlkCnt, addr, held.PageId, scratch, total_len);
  switch (c.verdict) {
    case CopyVerdict::kHeadUnreadable:
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Read Error,Addr=0x%x,Ret=%d", addr, static_cast<int>(c.got));
      return;
    case CopyVerdict::kNotATable:
      return;
    case CopyVerdict::kForeign:
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Cmp Error,Addr=0x%x,Ver=%d-%d", addr, c.head[3], r.RegionVer);
      return;
    default:
      break;
  }
  KQHAL_BBM_LOG_AS(func, "NandBbm:Init,Cmp,Addr=0x%x,Ver=%d-%d", addr, c.head[9], r.RegionVer);
  switch (c.verdict) {
    case CopyVerdict::kHeadDamaged:
    case CopyVerdict::kBodyDamaged:
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Check Error,Addr=0x%x,Check=0x%x", addr, c.head[1]);
      return;
    case CopyVerdict::kBodyUnreadable:
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Read Error,Addr=0x%x,Ret=%d", addr, static_cast<int>(c.got));
      return;
    case CopyVerdict::kValid:
      memcpy(&held, scratch, total_len);
      return;
    default:
      return;
  }
}

}  // namespace
}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Registers the region `region` describes with the newest valid stored
// table (see above). Result: 1 when registered; 0 for null, a refused
// geometry, an allocation failure or both slots taken (logged; nothing is
// kept then).
extern "C" int TNandBbm_AddFlashRegion(const RegionInfo* region) {
  if (!region) {
    KQHAL_BBM_LOG("RegionInfo = NULL");
    return 0;
  }
  const RegionInfo& r = *region;
  if (!region_acceptable(__func__, r)) return 0;
  const RegionLayout layout = layout_of(r.BegAddr, r.Len, r.BlockSize);
  KQHAL_BBM_LOG("AddFlashRegion,Id=0x%x,Addr=0x%x,BlockSize=0x%x,PageSize=0x%x,FlashLen=0x%x,ReMapBlkCnt=%d",
                r.FlashId, r.BegAddr, r.BlockSize, r.PageSize, r.Len, layout.remap_count);
  auto* table = static_cast<NandBbmInfo*>(CNandBbm_Malloc(layout.total_len));
  if (!table) {
    KQHAL_BBM_LOG("malloc error,size=%d", static_cast<int>(layout.total_len));
    return 0;
  }
  memset(table, 0, layout.total_len);
  table->Magic = kMagic;
  table->Ver = kTableVersion;
  memcpy(&table->FlashId, &r, sizeof r);
  table->ReMapBlkCnt = layout.remap_count;
  BbmBuffer scratch(layout.total_len);
  if (!scratch) {
    KQHAL_BBM_LOG("malloc error,size=%d", static_cast<int>(layout.total_len));
    CNandBbm_Free(table);
    return 0;
  }
  for (uint32_t k = 0; k < kCopies; ++k) {
    consider_copy(__func__, r, layout.save_start + k * r.BlockSize, *table, scratch.get(), layout.total_len);
  }
  TNandBbm_DumpInfo(table);
  if (TNandBbm_AddInfo(table)) return 1;
  CNandBbm_Free(table);
  return 0;
}
