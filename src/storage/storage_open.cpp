// Opening storage by node name, and closing. A handle is built step by
// step (named, checked against the registry rules, identified, opened,
// measured, buffered, proven by a one-sector read, registered); any failure
// releases everything built so far, so callers never see a half-built
// handle.
//
// Both release paths free only a handle the library gave out and has not
// taken back, and take it out of the live handles and of the device
// registry before they change any of its fields: a state query in another
// thread then never reads a handle being torn down, and a second close of
// the same pointer finds nothing to free.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "block/live_handles.h"
#include "block/node_names.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "os/kernel.h"
#include "storage/open_steps.h"

using namespace kqhal::core;
using namespace kqhal::block;
using namespace kqhal::discovery;
using namespace kqhal::storage;

namespace {

// Device kinds as device_kind returns them, taken from bits 8 to 15 of vp_devid.
constexpr int kKindCard = 0x03;
constexpr int kKindHardDisk = 0x04;
constexpr int kNoSlot = -1;

// Drops the low byte, which tells devices of one kind apart: 0x301 and 0x302 both give 0x03, the
// card kind.
int device_kind(int vp_devid) { return (vp_devid >> 8) & 0xFF; }

// A hard disk on a host controller (port 0) is identified by its model
// alone; everything else by vendor and model.
bool model_only(int vp_devid, unsigned port) { return port == 0 && device_kind(vp_devid) == kKindHardDisk; }

// Reads the disk's identity into the handle and returns that read's result; a negative value makes
// hDevSdmmc_init4 fail. The result of IsHardDisk is not looked at. A node of kind kOther under hub
// type 0, or a hub type other than 0 and 1, reads nothing and returns 0, so the open goes on
// without an identity.
int identify(hDevSdmmc* h, int vp_devid, unsigned port, int hub_type) {
  const NodeName node = parse_node_name(h->_devRealName);
  bool hard_disk = device_kind(vp_devid) == kKindHardDisk;
  int result = 0;
  if (hub_type == 0 && node.kind != NodeKind::kOther) {
    char letter = node.unit;
    result = model_only(vp_devid, port) ? hal_read_disk_model(letter, h) : hal_read_disk_identity(letter, h);
    if (hard_disk) IsHardDisk(letter, h);
  } else if (hub_type == 1) {
    // Hub type 1 takes the unit letter from a fixed position in the node name instead of using the
    // parsed one.
    char letter = h->_devRealName[kCardUnitAt];
    result = hal_read_disk_identity(letter, h);
    if (hard_disk) IsHardDisk(letter, h);
  }
  return result;
}

// Picks the handle's buffer slot from hub type, port and device. With hub type 0, port 3 gives
// slot 2 for 0x301 but slot 4 for 0x302, which has slot 4 on each of ports 1 to 4. On port 0 a
// hard disk gets 5, 0x301 gets 0, 0x302 gets 1 and other devices get 2. Hub type 1 knows only
// 0x301 and 0x302.
int buffer_slot(int vp_devid, unsigned port, int hub_type) {
  if (hub_type == 0) {
    if (port >= 1 && port <= 4) return vp_devid == 0x302 ? 4 : static_cast<int>(port) - 1;
    if (port == 0) {
      if (device_kind(vp_devid) == kKindHardDisk) return 5;
      if (vp_devid == 0x301) return 0;
      if (vp_devid == 0x302) return 1;
      return 2;
    }
  } else if (hub_type == 1) {
    if (vp_devid == 0x301) return 0;
    if (vp_devid == 0x302) return 1;
  }
  return kNoSlot;
}

void clear_geometry(hDevSdmmc* h) {
  h->openGeometry = {};
  h->hTotalSize = 0;
  h->hSectorSize = 0;
  h->hSectorNum = 0;
}

}  // namespace

// The caller must have stored the node name in _devRealName, as the state check, the
// identification and the open all read it there. A negative result leaves the descriptor and
// handle for the caller to release with CloseandFreewhenfalse.
extern "C" int hDevSdmmc_init4(hDevSdmmc* h, int vp_devid, unsigned int phyHubPort, int flags, int hubType) {
  if (!h) return -1;
  hDevBlock_init(h, vp_devid, static_cast<int>(phyHubPort), flags);
  hal_debug(kNorm, "vp_devid:0x%x, phyHubPort=%u, hubtype:%d \n", vp_devid, phyHubPort, hubType);
  if (phyHubPort > kHighestHubPort) {
    hal_debug(kErr, "%s invalid parameters, phyHubPort is range 0 ~ 4\n", "hDevSdmmc_init4");
    h->stat = stat_NotExist;
    return -1;
  }
  if (kqHalGetDevState_byName(vp_devid, phyHubPort, h->_devRealName) != 0) {
    hal_debug(kErr, "hDevSdmmc_init4 vp_devid:0x%x phyHubPort:%d dev_name:%s\n", vp_devid,
              static_cast<int>(phyHubPort), h->_devRealName);
    return -1;
  }
  if (identify(h, vp_devid, phyHubPort, hubType) < 0) {
    h->stat = stat_NotExist;
    hal_debug(kErr, "myopen error[1]: obtainRealDevName faild , stat_NotExist ! \n ");
    return -1;
  }
  snprintf(h->_devName, sizeof h->_devName, " ");

  switch (open_and_measure(h, flags)) {
    case NodeOpen::kNoDescriptor: return -2;
    case NodeOpen::kNoGeometry: return -1;
    case NodeOpen::kOpened: break;
  }
  int slot = buffer_slot(vp_devid, phyHubPort, hubType);
  // With hub type 0, ports 0 to 4 each have a slot, so this is reached only for other hub types,
  // for example type 1 with device 0x400. The call then succeeds with no buffer attached.
  if (slot == kNoSlot) {
    hal_debug(kErr, "vl_bufIndex error %d...\n", -1);
    hal_debug(kNorm, "at the end of %s = %ld\n", "hDevSdmmc_init4", 0L);
    return 0;
  }
  if (!ensure_slot_buffer(h, slot)) {
    h->stat = stat_NoMem;
    hal_debug(kErr, "calloc failed...\n");
    hal_debug(kNorm, "at the end of %s = %ld\n", "hDevSdmmc_init4", -8L);
    return -8;
  }
  attach_buffer(h, slot, phyHubPort, device_kind(vp_devid) == kKindCard);  // cards flush before every request
  hal_debug(kNorm, "at the end of %s = %ld\n", "hDevSdmmc_init4", 0L);
  return 0;
}

extern "C" kqHalHandle kqHalSdmmcOpenDev(int vp_devid, int phyHubPort, const char* devName, int mode) {
  const char* name = devName ? devName : "(null)";
  hal_debug(kCheck, "phyHubPort=%d,vp_devid=0x%x,devName=%s,mode=%d; %s,%s\n", phyHubPort, vp_devid, name, mode,
            kBuildDate, kBuildTime);
  // A mode without O_DIRECT is replaced as a whole, not extended: O_RDONLY becomes O_RDWR |
  // O_DIRECT, and other flags are dropped. A mode that has O_DIRECT is used as given. Direct I/O
  // is why the slot buffer is page-aligned.
  if (!(mode & O_DIRECT)) mode = O_RDWR | O_DIRECT;
  if (!devName || !is_valid_node_name(devName)) {
    hal_debug(kErr, "devName(%s) paramter error! \n", name);
    return nullptr;
  }
  hDevSdmmc* h = allocate_handle();
  if (!h) return nullptr;
  snprintf(h->_devRealName, sizeof h->_devRealName, "%s", devName);

  // Hub type is fixed at 0 here. A negative port turns into a huge unsigned number and fails the
  // range check in hDevSdmmc_init4.
  int ret = hDevSdmmc_init4(h, vp_devid, static_cast<unsigned>(phyHubPort), mode, 0);
  hal_debug(kNorm,
            "mytag:after hDevSdmmc_init4, kqHalHandle: _devName=%s, _devRealName=%s,hDualFd[0]=%d,phyhub=%d,initret = "
            "%d\n",
            h->_devName, h->_devRealName, h->hDualFd[0], h->phyhub, ret);
  if (ret < 0) {
    hal_debug(kErr, "initret = %d : hDevSdmmc_init4 error, maybe the device is not ok !\n", ret);
    CloseandFreewhenfalse(&h);
    return nullptr;
  }
  int proof = prove_device(h);
  hal_debug(kNorm, "in %s , retval= %d\n", "kqHalSdmmcOpenDev", proof);
  if (!proof_passed(h, proof)) {
    hal_debug(kErr, "mytag[1]:acess the node faild , retval= %d\n", proof);
    CloseandFreewhenfalse(&h);
    hal_debug(kErr, "mytag[2]:Faild in %s, kqHalHandle= %s\n", "kqHalSdmmcOpenDev", "(null)");
    return nullptr;
  }
  h->ioBusy = 0;
  // Registration comes last, after the proof, because CloseandFreewhenfalse does not call
  // forget_handle. The returned code is only logged and cannot fail the open.
  int code = register_handle(h, vp_devid, static_cast<unsigned>(phyHubPort));
  hal_debug(kCheck, "Succeed in %s, kqHalHandle: time=%d,_devName=%s,_devRealName=%s,hDualFd[0]=%d,phyhub=%d\n",
            "kqHalSdmmcOpenDev", code, h->_devName, h->_devRealName, h->hDualFd[0], h->phyhub);
  return h;
}

extern "C" void kqHalSdmmcClose(kqHalHandle* ph) {
  hal_debug(kNorm, "----------tag: in kqHalSdmmcClose----------\n");
  if (!ph || !*ph) return;
  hDevSdmmc* h = *ph;
  if (!retire_handle(h)) return;  // never given out, or closed already: not ours to touch
  forget_handle(h);
  auto& k = kqhal::os::kernel();
  h->stat = stat_NotExist;
  clear_geometry(h);
  h->ioBusy = 0;
  if (h->bufA) {
    printf("debug_free user_buf:0x%p dev_name:%s\n", static_cast<void*>(h->bufA), h->_devRealName);
    k.release(h->bufA);
  }
  h->bufA = nullptr;
  h->bufB = nullptr;
  h->bufASize = 0;
  h->bufBSize = 0;
  hal_debug(kCheck, "will close hDualFd[0]=%d, _devName=%s, _devRealName=%s, phyhub=%d\n", h->hDualFd[0],
            h->_devName, h->_devRealName, h->phyhub);
  if (h->hDualFd[0] > 0) k.close(h->hDualFd[0]);
  hDevNode_refresh_fd(h, -1);
  free_handle(h);
  *ph = nullptr;
}

extern "C" void CloseandFreewhenfalse(kqHalHandle* ph) {
  if (!ph || !*ph) return;
  hDevSdmmc* h = *ph;
  if (!retire_handle(h)) return;
  forget_handle(h);  // a registered handle is never left in a slot once freed
  auto& k = kqhal::os::kernel();
  h->stat = stat_NotExist;
  clear_geometry(h);
  if (h->hDualFd[0] > 0) k.close(h->hDualFd[0]);
  if (h->bufA) k.release(h->bufA);
  hDevNode_refresh_fd(h, -1);
  free_handle(h);
  *ph = nullptr;
}
