// Opening, describing and closing NAND handles. An open either completes or
// leaves nothing behind: no handle, no open MTD partition.
#include <string.h>

#include "core/unit_log.h"
#include "kqhal_nand.h"
#include "nand/nand_handle.h"
#include "os/kernel.h"

#define NAND_ERR(...) KQHAL_UNIT_ERR("kqhal_nand", __VA_ARGS__)
#define NAND_INFO(...) KQHAL_UNIT_INFO("kqhal_nand", __VA_ARGS__)

using kqhal::core::ptr32;
using kqhal::nand::HandleLock;
using kqhal::nand::kNoPartition;

namespace {

// Undoes a partly built open: the partition, the lock, the record.
void discard(NandHandle* h) {
  if (h->MtdId != kNoPartition) Mtd_Close(h->MtdId);
  kqhal_UnLock(&h->Lock);
  kqhal::os::kernel().release(h);
}

}  // namespace

extern "C" {

NandHandle* kqhal_NandOpen(const char* name, int use_bbm) {
  if (!name || name[0] == '\0') {
    NAND_ERR("NandOpen:Invaild Param");
    return nullptr;
  }
  NAND_INFO("NandOpen:Dev=%s,UseBbm=%d", name, use_bbm);
  auto* h = static_cast<NandHandle*>(kqhal::os::kernel().allocate(alignof(NandHandle), sizeof(NandHandle)));
  if (!h) {
    NAND_ERR("NandOpen:malloc Err");
    return nullptr;
  }
  kqhal_InitLock(&h->Lock);
  kqhal_Lock(&h->Lock);  // held until the open returns
  h->UseBbm = use_bbm ? 1 : 0;
  h->MtdId = Mtd_Open(name);
  if (h->MtdId == kNoPartition) {
    NAND_ERR("NandOpen:Mtd Open Err");
    discard(h);
    return nullptr;
  }
  NandInfo info{};
  if (!Mtd_GetInfo(h->MtdId, &info)) {
    NAND_ERR("NandOpen:Mtd GetInfo Err");
    discard(h);
    return nullptr;
  }
  const uint32_t usable = info.Size;
  NAND_INFO("NandOpen:DevId=%d,Bs=%d,Ws=%d,Ss=%d,Size=0x%x-0x%x", h->MtdId, static_cast<int>(info.BlockSize),
            static_cast<int>(info.PageSize), static_cast<int>(info.SpareSize), info.Size, usable);
  NAND_INFO("NandOpen:Finish,Hdl=0x%x", ptr32(h));
  kqhal_UnLock(&h->Lock);
  return h;
}

int kqhal_NandGetInfo(NandHandle* h, NandInfo* info) {
  if (!h || !info) {
    NAND_ERR("NandGetInfo:Invaild Param,Hdl=%x,Info=%x", ptr32(h), ptr32(info));
    return 0;
  }
  memset(info, 0, sizeof *info);
  if (!Mtd_GetInfo(h->MtdId, info)) {
    NAND_ERR("NandGetInfo:Mtd Get Info Err");
    return 0;
  }
  HandleLock lock(h);
  return 1;
}

int kqhal_NandGetAbsOffset(NandHandle* h, uint32_t* offset) {
  if (!h || !offset) {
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
  if (!h) {
    NAND_ERR("NandGetInfo:Invaild Param,*Hdl=0x%x", ptr32(h));
    return 0;
  }
  kqhal_Lock(&h->Lock);
  if (h->MtdId != kNoPartition) Mtd_Close(h->MtdId);
  kqhal_UnLock(&h->Lock);
  kqhal::os::kernel().release(h);
  *ref = nullptr;
  return 1;
}

}  // extern "C"
