// Logging a region's remap table.
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

using namespace kqhal::bbm;

// "FREE", "BAD" or "REMAP" for states 0 to 2; "UNKNOWN" for any other value
// (a state no table writes, seen only in a damaged one).
extern "C" const char* TNandBbm_GetStateStr(int state) {
  static const char* const kNames[] = {"FREE", "BAD", "REMAP"};
  return state >= 0 && state <= REMAP ? kNames[state] : "UNKNOWN";
}

// Logs the table: its header, its geometry, then one line per entry (FREE
// entries without their logical and physical addresses). Nothing for null.
extern "C" void TNandBbm_DumpInfo(const NandBbmInfo* info) {
  if (!info) return;
  KQHAL_BBM_LOG("NandBbm:Ver=%d,PageId=%d,ReMapBlkCnt=%d,BadBlkCnt=%d,", info->Ver, static_cast<int>(info->PageId),
                info->ReMapBlkCnt, info->BadBlkCnt);
  KQHAL_BBM_LOG("NandBbm:FlashId=%d,Ps=0x%x,Bs=0x%x,Addr=0x%x,MAddr=0x%x,SAddr=0x%x,Len=0x%x", info->FlashId,
                info->PageSize, info->BlockSize, info->BegAddr, TNandBbm_GetMapRegionBegAddr(info),
                TNandBbm_GetSaveRegionBegAddr(info), info->Len);
  for (uint32_t i = 0; i < info->ReMapBlkCnt; ++i) {
    const NandBbmReMapBlk& entry = info->ReMapBlk[i];
    if (entry.State == FREE) {
      KQHAL_BBM_LOG("NandBbm:ReMapBlk[%d],S=%s,F=0x%x", static_cast<int>(i), TNandBbm_GetStateStr(entry.State),
                    entry.Flag);
      continue;
    }
    uint32_t logical = entry.LBlk * info->BlockSize;
    KQHAL_BBM_LOG("NandBbm:ReMapBlk[%d],S=%s,F=0x%x,LA=0x%x,PA=0x%x", static_cast<int>(i),
                  TNandBbm_GetStateStr(entry.State), entry.Flag, logical, TNandBbm_GetPhyAddr(info, logical));
  }
}
