// The two region slots of the bad-block manager: each null or holding a
// region's remap table, allocated through the callback layer. Slot 0 is
// searched before slot 1.
#include "badblock/region_slots.h"

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"

#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {

NandBbmInfo* g_regions[kRegionSlots] = {};

}  // namespace kqhal::bbm

using kqhal::bbm::g_regions;

// Empties both slots without releasing their tables. Result: 1.
extern "C" int TNandBbm_Init(void) {
  for (auto& slot : g_regions) slot = nullptr;
  return 1;
}

// Releases every registered table through CNandBbm_Free and empties the
// slots (the callback table must still be registered). Result: 1.
extern "C" int TNandBbm_Deinit(void) {
  for (auto& slot : g_regions) {
    if (slot) CNandBbm_Free(slot);
    slot = nullptr;
  }
  return 1;
}

// Stores `info` in slot 0 if free, else slot 1. Result: 1; 0 when both are
// taken (logged; `info` stays the caller's), and for a table that is not
// usable (table_usable). The regions' flash ids and ranges are not compared
// with each other.
extern "C" int TNandBbm_AddInfo(NandBbmInfo* info) {
  if (!kqhal::bbm::table_usable(info)) return 0;
  for (int i = 0; i < kqhal::bbm::kRegionSlots; ++i) {
    if (g_regions[i]) continue;
    g_regions[i] = info;
    KQHAL_BBM_LOG(
        "NandBbm:AddInfo,i=%d,Info=0x%x,Id=0x%x,BegAddr=0x%x,Len=0x%x,SaveRegionAddr=0x%x,MapRegionAddr=0x%x", i,
        kqhal::bbm::ptr32(info), info->FlashId, info->BegAddr, info->Len, TNandBbm_GetSaveRegionBegAddr(info),
        TNandBbm_GetMapRegionBegAddr(info));
    return 1;
  }
  KQHAL_BBM_LOG("NandBbm:AddInfo Error,Info=0x%x,Id=0x%x,BegAddr=0x%x,Len=0x%x", kqhal::bbm::ptr32(info),
                info->FlashId, info->BegAddr, info->Len);
  return 0;
}

// The first registered region of flash `id` (as 8 bits) whose logical part
// holds [addr, addr + len): it starts at or after BegAddr and ends at or
// before the MapRegion start, so no logical access reaches the spares or
// the table copies. Null when none does (logged).
extern "C" NandBbmInfo* TNandBbm_GetInfo(int id, uint32_t addr, uint32_t len) {
  for (NandBbmInfo* info : g_regions) {
    if (!info || info->FlashId != static_cast<uint8_t>(id)) continue;
    if (addr >= info->BegAddr && uint64_t{addr} + len <= TNandBbm_GetMapRegionBegAddr(info)) return info;
  }
  KQHAL_BBM_LOG("NandBbm:GetInfo Error,Id=0x%x,Addr=0x%x,Len=0x%x", id, addr, len);
  return nullptr;
}

// Bytes from `addr` to the MapRegion start of the region holding it (looked
// up with a 256-byte probe). Result: 0 when no region holds the probe.
extern "C" uint32_t TNandBbm_GetFlashRegionRealLen(int id, uint32_t addr) {
  const NandBbmInfo* info = TNandBbm_GetInfo(id, addr, 256);
  if (!info) {
    KQHAL_BBM_LOG("NandBbmErr:GetFlashRegionRealLen Error,Invaild Param,Id=%d,Addr=0x%x", id, addr);
    return 0;
  }
  return TNandBbm_GetMapRegionBegAddr(info) - addr;
}

// Dumps the table of slot 0, then of slot 1, for each registered region.
extern "C" void TNandBbm_DumpAll(void) {
  for (const NandBbmInfo* info : g_regions) {
    if (info) TNandBbm_DumpInfo(info);
  }
}
