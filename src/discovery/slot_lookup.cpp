// Lookups of a registry slot by hub port and LUN digit (and, on port 0,
// bus type). Slots are searched in id order; a slot never registered has
// every number at -1, so asking for -1 finds the first such slot and
// answers its id, -1.
#include "discovery/registry.h"
#include "kqhal.h"

using kqhal::discovery::RegistryLock;

extern "C" int get_index_by_port_and_sdnum(int port, int sdnum) {
  RegistryLock lock;
  for (const hDevSlot& slot : g_hDevSlots) {
    if (slot.phyHubPort == port && slot.sdnum == sdnum) return slot.id;
  }
  return -1;
}

extern "C" int get_index_by_port_sdnum_and_type(int port, int sdnum, int type) {
  if (port != 0) return -1;  // the bus type tells only devices on a host controller apart
  RegistryLock lock;
  for (const hDevSlot& slot : g_hDevSlots) {
    if (slot.phyHubPort == port && slot.sdnum == sdnum && slot.type == type) return slot.id;
  }
  return -1;
}
