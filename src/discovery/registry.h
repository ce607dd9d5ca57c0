// The process-wide device registry: one slot per device id, recording the
// handle the open-by-name call registered, its sysfs paths and its place on
// the USB topology; the probe descriptors the state query keeps; and the
// node names it last found. Unguarded: callers serialise open, close and
// state calls.
#pragma once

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

}  // namespace kqhal::discovery
