// The two region slots of the bad-block manager: each null or holding a
// region's remap table, allocated through the callback layer. Slot 0 is
// searched before slot 1.
#include "badblock/region_slots.h"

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
