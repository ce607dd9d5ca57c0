// Writing a region's remap table to its four copies.
//
// Every update raises PageId by 1 and rewrites the copies in order 0 to 3,
// erasing each SaveRegion block just before writing it. A power cut at any
// point of an update leaves at most the copy being written damaged or
// erased; the copies before it hold the new generation, those after it the
// previous one, so the next registration, which takes the highest valid
// PageId, finds the new generation when at least copy 0 was completed and
// the previous one otherwise, never a damaged table.
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

using namespace kqhal::bbm;

// Writes one copy: erases the block first when `addr` is block-aligned,
// then writes `len` bytes of `buf` (with the callback layer's retry).
// Result: 1, or 0 (logged); 0 with the flash untouched for a table that is
// not usable (table_usable) or no bytes to write.
extern "C" int TNandBbm_WriteInfo(uint32_t addr, const NandBbmInfo* info, const void* buf, uint32_t len) {
  if (!table_usable(info) || !buf || len == 0) return 0;
  if ((addr & (info->BlockSize - 1)) == 0 && !CNandBbm_FlashEraseRegion(info->FlashId, addr, info->BlockSize)) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo,Erase Error,Addr=0x%x,BS=0x%x.", addr, info->BlockSize);
    return 0;
  }
  if (CNandBbm_FlashWriteData(info->FlashId, addr, buf, len, info->BlockSize, info->PageSize) != len) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo Write Error,Addr=0x%x,Len=0x%xx.", addr, len);
    return 0;
  }
  return 1;
}

// Persists the table: new PageId and checksums, then all four copies, each
// padded with 0xFF to whole pages (at least one). Result: 1 when at least
// one copy was written, else 0 (logged); the table in memory keeps its new
// PageId and contents either way. 0, with the table and the flash left
// alone, for a table that is not usable (table_usable).
extern "C" int TNandBbm_Update(NandBbmInfo* info) {
  if (!table_usable(info)) return 0;
  const uint32_t total_len = TNandBbm_GetInfoTotalLen(info);
  info->Magic = kMagic;
  info->Ver = kTableVersion;
  ++info->PageId;
  info->InfoCheck = info_check(bytes_of(*info), total_len);
  info->HeadCheck = head_check(bytes_of(*info));
  KQHAL_BBM_LOG("NandBbm:Update,Id=%d,BadBlkNum=%d", static_cast<int>(info->PageId), info->BadBlkCnt);
  TNandBbm_DumpInfo(info);
  uint32_t padded = (total_len + info->PageSize - 1) / info->PageSize * info->PageSize;
  if (padded == 0) padded = info->PageSize;
  BbmBuffer buf(padded);
  if (!buf) {
    KQHAL_BBM_LOG("NandBbmErr:Update,malloc Error,PS=0x%x,Len=0x%x.", info->PageSize, padded);
    return 0;
  }
  memset(buf.get(), 0xFF, padded);
  memcpy(buf.get(), info, total_len);
  const uint32_t save_start = TNandBbm_GetSaveRegionBegAddr(info);
  int written = 0;
  for (uint32_t k = 0; k < kCopies; ++k) {
    // A cut here leaves copies 0 to k-1 new and k+1 to 3 old (see above).
    written += TNandBbm_WriteInfo(save_start + k * info->BlockSize, info, buf.get(), padded);
  }
  if (written == 0) {
    KQHAL_BBM_LOG("NandBbmErr:Update");
    return 0;
  }
  return 1;
}
