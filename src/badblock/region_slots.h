// The manager's region slots (process-wide, unlocked).
#pragma once

#include "nandbbm.h"

namespace kqhal::bbm {

constexpr int kRegionSlots = 2;
extern NandBbmInfo* g_regions[kRegionSlots];

}  // namespace kqhal::bbm
