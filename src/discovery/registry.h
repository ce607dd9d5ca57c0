// The process-wide device registry: one slot per device id, recording the
// handle the open-by-name call registered, its sysfs paths and its place on
// the USB topology; the probe descriptors the state query keeps; and the
// node names it last found.
//
// The tables change and are read under one lock (RegistryLock), so storage
// handles may be opened and closed from several threads at once. The lock
// guards each access, not a whole state query: two state queries of the
// same id at the same moment may still both probe its kept descriptor, so
// callers serialise those, as the state calls have always asked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kqhal.h"

inline constexpr int kDeviceIdCount = 8;
// Hub ports run from 0 (a host controller) to 4 (the hub's last port).
inline constexpr unsigned kHighestHubPort = 4;

struct hDevSlot {
  kqHalHandle handle;
  char sysfsPath[128];  // /sys/devices/.../block/sdX
  char sysfsDir[128];   // sysfsPath without its tail block/sdX
  char nodeName[16];    // "/dev/sdX"
  int32_t phyHubPort;
  int32_t vp_devid;
  int32_t id;
  int32_t sdnum;        // LUN digit of the SCSI address
  int32_t type;         // 0 SATA, 1 USB
  int32_t smr;          // 1: a disk of the SMR list
};

extern "C" {
extern hDevSlot g_hDevSlots[kDeviceIdCount];
extern int32_t g_hDevProbeFd[kDeviceIdCount];
extern char g_hDevNodeName[kDeviceIdCount][128];
}

namespace kqhal::discovery {

// Holds the registry's lock for the lifetime of the object. Registry calls
// below take it themselves; code that reads the tables directly holds one.
class RegistryLock {
 public:
  RegistryLock();
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

// Records a handle that the open-by-name call has proven, when its node is
// a "/dev/sd" node whose sysfs link is longer than 60 characters. Returns 0
// when nothing was registered, when the disk's model cannot be read, or when
// it matched the first SMR list entry; 1 when it matched the second; 2 when
// the model was read and matched neither.
int register_handle(kqHalHandle h, int vp_devid, unsigned phyHubPort);

// Clears the handle of every slot that holds `h`.
void forget_handle(kqHalHandle h);

// Probe entries (g_hDevProbeFd). A disk id's entry is a descriptor kept open
// between state queries; a card id's entry only marks that a card scan found
// the card (it holds the number of a descriptor already closed, which the
// process may have reused since) and must never be probed or closed. Ids 0
// and 1 belong to card codes only; id 7 is shared by card and disk codes, so
// the state query records which kind it wrote through these calls.
void keep_probe_descriptor(int id, int fd);  // a confirmed disk's open descriptor
void mark_card_found(int id, int closed_fd);  // a card found with that (closed) descriptor
void drop_probe_entry(int id);                // entry back to -1; closes nothing
// Whether the entry of `id` is a card mark rather than a descriptor.
bool probe_entry_is_card_mark(int id);
// The probe entry of `id` (-1 for an id outside the registry).
int probe_entry(int id);
// The kept descriptor of `id` when its entry is one (not a card mark), taken
// out of the entry (back to -1) for the caller to close; -1 when none.
int take_probe_descriptor(int id);
// Takes the entry of `id` back to -1 when it still holds `fd`: true then
// (the caller closes `fd`), false when another query changed it meanwhile.
bool drop_probe_descriptor(int id, int fd);

// The node name the state query last found for `id` (g_hDevNodeName):
// stored, and copied into `out` of `cap` bytes, cut and terminated.
void remember_node_name(int id, const char* node);
void recall_node_name(int id, char* out, size_t cap);

}  // namespace kqhal::discovery
