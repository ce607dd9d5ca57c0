// Puts the process-wide device registry back to its initial contents when
// it goes out of scope: the descriptors the state query kept are closed
// through the kernel in force, every probe entry, slot and cached node name
// is reset. Declare it after the board it belongs to, so it runs first.
#pragma once

#include <string.h>

#include "discovery/registry.h"
#include "os/kernel.h"

namespace kqhal::test {

class RegistryGuard {
 public:
  RegistryGuard() { reset(); }
  ~RegistryGuard() { reset(); }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

  static void reset() {
    for (int id = 0; id < kDeviceIdCount; ++id) {
      if (g_hDevProbeFd[id] > 0 && !discovery::probe_entry_is_card_mark(id)) os::kernel().close(g_hDevProbeFd[id]);
      discovery::drop_probe_entry(id);
      g_hDevSlots[id] = hDevSlot{nullptr, {}, {}, {}, -1, -1, -1, -1, -1, -1};
      memset(g_hDevNodeName[id], 0, sizeof g_hDevNodeName[id]);
    }
  }
};

}  // namespace kqhal::test
