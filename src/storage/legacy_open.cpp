// Calls of the old storage interface that applications may still link:
// the old open only points to its replacement, and the flag setter has
// nothing left to set.
#include "core/log.h"
#include "kqhal.h"

using namespace kqhal::core;

extern "C" kqHalHandle kqHalSdmmcOpen(int32_t, const char*, int) {
  hal_debug(kErr,
            "!!!old interface!!!, please use:\nkqHalHandle kqHalSdmmcOpenEx(\n     int32_t phyHubPort,\n     const "
            "char *devType,\n     int mode) \n");
  return nullptr;
}

extern "C" void kqHalSdmmcOpenFlagSet(int) {}
