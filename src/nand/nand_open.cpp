// Opening, describing and closing NAND handles. An open either completes or
// leaves nothing behind: no handle and no open MTD partition of its own. A
// completed open gives its handle out (open_handles.h); the calls accept it
// until the close that takes it back, and nothing else.
//
// The bad-block manager is one process-wide instance, so at most one
// managed handle is open at a time: the managed open that initialises the
// manager claims it, and the close of that handle de-initialises it and
// gives the claim back. A managed open while the claim is held is refused
// ("NandOpen:Bbm Busy"), and no failed or refused managed open touches a
// manager that an open managed handle works with. A failed managed open
// while no managed handle is open de-initialises the manager, as closing a
// managed handle does, so it leaves no manager state either.
//
// Each process has its own manager over the same flash, so the claim holds
// across processes too: the managed open takes an exclusive flock of the
// partition's MTD device without waiting, through a descriptor kept until
// the close (mtd/device_lock.h). A managed open in another process
// meanwhile is refused ("NandOpen:Bbm Busy") before its manager reads
// anything, and the kernel lets go of the lock when the holder dies. Two
// managers that both believed they owned the flash would take the same
// spare for different blocks and lose acknowledged data.
#include <errno.h>
#include <string.h>

#include "badblock/mtd_callbacks.h"
#include "core/unit_log.h"
#include "mtd/device_lock.h"
#include "kqhal_nand.h"
#include "nand/nand_handle.h"
#include "nand/nand_log.h"
#include "nand/open_handles.h"
#include "os/kernel.h"
#include "os/mutex.h"

using kqhal::core::ptr32;
using kqhal::nand::flash_id;
using kqhal::nand::HandleLock;
using kqhal::nand::is_open;
using kqhal::nand::kManagedPartition;
using kqhal::nand::kNoPartition;
using kqhal::nand::kRawFlashId;

namespace {

// Whether a managed handle is open (or being opened) and owns the manager.
constinit kqhal::os::Mutex g_manager_lock;
bool g_manager_claimed = false;
// The descriptor whose flock holds the managed partition's device for the
// open managed handle; -1 while none is held. Changed only by the claimer.
int g_manager_device = -1;

// Claims the manager for a managed open; false while another holds it.
bool claim_manager() {
  kqhal::os::MutexGuard guard(g_manager_lock);
  if (g_manager_claimed) return false;
  g_manager_claimed = true;
  return true;
}

// Gives the claim back, letting go of the device's lock.
void give_back_claim() {
  if (g_manager_device >= 0) kqhal::os::kernel().close(g_manager_device);
  g_manager_device = -1;
  kqhal::os::MutexGuard guard(g_manager_lock);
  g_manager_claimed = false;
}

// De-initialises the manager and gives the claim back: the lock goes only
// once this process's manager has nothing of the flash left.
void release_manager() {
  nandbbm_Deinit();
  give_back_claim();
}

// Holds the managed partition's device for this process's claim; false
// (errno set: EWOULDBLOCK while another process holds it) when it cannot.
bool lock_managed_device(const NandHandle* h) {
  g_manager_device = kqhal::mtd::lock_device(h->MtdId, kqhal::mtd::LockWait::kNever);
  return g_manager_device >= 0;
}

// A managed open that failed before it claimed the manager: leaves no
// manager state, unless an open managed handle owns the manager.
void release_unclaimed_manager() {
  if (claim_manager()) release_manager();
}

// How far a managed open has come with the manager.
enum class Manager { kNotAsked, kUnclaimed, kClaimed };

// Undoes a partly built open: the partition, the lock, the record, and the
// manager's state when this open may drop it.
void discard(NandHandle* h, Manager manager) {
  if (h->MtdId != kNoPartition) Mtd_Close(h->MtdId);
  kqhal_UnLock(&h->Lock);
  kqhal::os::kernel().release(h);
  if (manager == Manager::kClaimed) release_manager();
  if (manager == Manager::kUnclaimed) release_unclaimed_manager();
}

// Whether management may be asked for `name`: "raw", or a leading part of
// it (the name is compared over its own length).
bool may_manage(const char* name) { return strncmp(name, kManagedPartition, strlen(name)) == 0; }

// The region the manager protects: the whole partition, under flash id 11.
RegionInfo managed_region(const NandInfo& info) {
  RegionInfo region{};
  region.FlashId = kRawFlashId;
  region.RegionVer = 1;
  region.BlockSize = info.BlockSize;
  region.PageSize = info.PageSize;
  region.BegAddr = 0;
  region.Len = info.Size;
  return region;
}

}  // namespace

extern "C" {

NandHandle* kqhal_NandOpen(const char* name, int use_bbm) {
  Manager manager = use_bbm ? Manager::kUnclaimed : Manager::kNotAsked;
  if (!name || name[0] == '\0') {
    NAND_ERR("NandOpen:Invaild Param");
    if (use_bbm) release_unclaimed_manager();
    return nullptr;
  }
  NAND_INFO("NandOpen:Dev=%s,UseBbm=%d", name, use_bbm);
  auto* h = static_cast<NandHandle*>(kqhal::os::kernel().allocate(alignof(NandHandle), sizeof(NandHandle)));
  if (!h) {
    NAND_ERR("NandOpen:malloc Err");
    if (use_bbm) release_unclaimed_manager();
    return nullptr;
  }
  kqhal_InitLock(&h->Lock);
  kqhal_Lock(&h->Lock);  // held until the open returns
  h->UseBbm = use_bbm ? 1 : 0;
  h->MtdId = Mtd_Open(name);
  if (h->MtdId == kNoPartition) {
    NAND_ERR("NandOpen:Mtd Open Err");
    discard(h, manager);
    return nullptr;
  }
  NandInfo info{};
  if (!Mtd_GetInfo(h->MtdId, &info)) {
    NAND_ERR("NandOpen:Mtd GetInfo Err");
    discard(h, manager);
    return nullptr;
  }
  uint32_t usable = info.Size;
  if (use_bbm) {
    if (!may_manage(name)) {
      NAND_ERR("NandOpen:Nandbbm, Part %s Not Support", name);
      discard(h, manager);
      return nullptr;
    }
    // One managed handle at a time: a second one would re-initialise the
    // manager under the first and leak the first one's tables.
    if (!claim_manager()) {
      NAND_ERR("NandOpen:Bbm Busy,Dev=%s", name);
      discard(h, Manager::kNotAsked);
      return nullptr;
    }
    // ... and across processes, before the manager reads anything.
    if (!lock_managed_device(h)) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        NAND_ERR("NandOpen:Bbm Busy,Dev=%s", name);
      } else {
        NAND_ERR("NandOpen:Bbm Lock Err,Dev=%s,Node=/dev/mtd%d: %s", name, h->MtdId, strerror(err));
      }
      give_back_claim();
      discard(h, Manager::kNotAsked);
      errno = err;
      return nullptr;
    }
    manager = Manager::kClaimed;
    if (!nandbbm_Init()) {
      NAND_ERR("NandOpen:Bbm Init Err");
      discard(h, manager);
      return nullptr;
    }
    if (!nandbbm_RegisterCallBack(&kqhal::bbm::mtd_callbacks())) {
      NAND_ERR("NandOpen:Bbm RegCb Err");
      discard(h, manager);
      return nullptr;
    }
    const RegionInfo region = managed_region(info);
    if (!nandbbm_AddFlashRegion(&region)) {
      NAND_ERR("NandOpen:Bbm AddRegion Err");
      discard(h, manager);
      return nullptr;
    }
    usable = nandbbm_GetFlashRegionRealLen(kRawFlashId, info.StartAddr);
    if (usable == 0) {
      NAND_ERR("NandOpen:GetFlashRegionRealLen Err");
      discard(h, manager);
      return nullptr;
    }
  }
  NAND_INFO("NandOpen:DevId=%d,Bs=%d,Ws=%d,Ss=%d,Size=0x%x-0x%x", h->MtdId, static_cast<int>(info.BlockSize),
            static_cast<int>(info.PageSize), static_cast<int>(info.SpareSize), info.Size, usable);
  NAND_INFO("NandOpen:Finish,Hdl=0x%x", ptr32(h));
  kqhal_UnLock(&h->Lock);
  kqhal::nand::give_out(h);
  return h;
}

int kqhal_NandGetInfo(NandHandle* h, NandInfo* info) {
  if (!is_open(h) || !info) {
    NAND_ERR("NandGetInfo:Invaild Param,Hdl=%x,Info=%x", ptr32(h), ptr32(info));
    return 0;
  }
  memset(info, 0, sizeof *info);
  if (!Mtd_GetInfo(h->MtdId, info)) {
    NAND_ERR("NandGetInfo:Mtd Get Info Err");
    return 0;
  }
  HandleLock lock(h);
  if (h->UseBbm) {
    const uint32_t usable = nandbbm_GetFlashRegionRealLen(flash_id(h), info->StartAddr);
    if (usable == 0) {
      NAND_ERR("NandGetInfo:RealLen Get Err");
      return 0;
    }
    info->Size = usable;
  }
  return 1;
}

int kqhal_NandGetAbsOffset(NandHandle* h, uint32_t* offset) {
  if (!is_open(h) || !offset) {
    NAND_ERR("NandGetAbsOffset:Invaild Param,Hdl=%x,Offset=0x%x", ptr32(h), ptr32(offset));
    return 0;
  }
  return mtd_GetAbsOffset(h->MtdId, offset);
}

int kqhal_NandClose(NandHandle** ref) {
  NAND_INFO("NandClose");
  // The messages name NandGetInfo: the text the board's software expects.
  if (!ref) {
    NAND_ERR("NandGetInfo:Invaild Param,Hdl=0x%x", ptr32(ref));
    return 0;
  }
  NandHandle* h = *ref;
  // A handle that is not open (closed already, never opened, a storage
  // handle) is refused untouched: its MtdId could name another handle's
  // partition, its lock word may never read free.
  if (!kqhal::nand::take_back(h)) {
    NAND_ERR("NandGetInfo:Invaild Param,*Hdl=0x%x", ptr32(h));
    return 0;
  }
  kqhal_Lock(&h->Lock);
  if (h->MtdId != kNoPartition) Mtd_Close(h->MtdId);
  if (h->UseBbm) release_manager();  // the manager this handle's open claimed
  kqhal_UnLock(&h->Lock);
  kqhal::os::kernel().release(h);
  *ref = nullptr;
  return 1;
}

}  // extern "C"
