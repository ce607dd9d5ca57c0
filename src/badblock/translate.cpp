// Translating a logical address through a region's remap table. Remapping
// works on whole blocks: the offset inside a block is the same at the
// logical and the physical address.
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

using namespace kqhal::bbm;

// The physical address of logical `addr`: that of the first REMAP entry
// whose LBlk is addr / BlockSize, the address itself without one (or while
// nothing was ever remapped). FREE and BAD entries never redirect. Result:
// 0xFFFFFFFF (-1) only for an unusable result (logged), and so for a table
// that is not usable (table_usable).
extern "C" uint32_t TNandBbm_GetPhyAddr(const NandBbmInfo* info, uint32_t addr) {
  if (!table_usable(info)) {
    KQHAL_BBM_LOG("NandBbmErr:GetPhyAddr,LogicalAddr=0x%x,BadBlkNum=%d.", addr, info ? info->BadBlkCnt : 0);
    return 0xFFFFFFFFu;
  }
  uint32_t phys = addr;
  if (info->BadBlkCnt != 0 && info->ReMapBlkCnt != 0) {
    const uint32_t lblk = addr / info->BlockSize;
    const uint32_t offset = addr & (info->BlockSize - 1);
    for (uint32_t i = 0; i < info->ReMapBlkCnt; ++i) {
      const NandBbmReMapBlk& entry = info->ReMapBlk[i];
      if (entry.State == REMAP && entry.LBlk == lblk) {
        phys = TNandBbm_GetMapRegionBegAddr(info) + i * info->BlockSize + offset;
        break;
      }
    }
  }
  if (phys == 0xFFFFFFFFu) {
    KQHAL_BBM_LOG("NandBbmErr:GetPhyAddr,LogicalAddr=0x%x,BadBlkNum=%d.", addr, info->BadBlkCnt);
  }
  return phys;
}
