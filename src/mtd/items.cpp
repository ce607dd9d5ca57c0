// The table of open partitions: opening, closing and the geometry queries.
#include <stdio.h>
#include <string.h>

#include "mtd.h"
#include "mtd/mtd_log.h"
#include "mtd/stats_files.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

extern "C" {
MtdItem* Mtd_pItems[MTD_ITEM_SLOTS] = {};
}

namespace kqhal::mtd {
namespace {

// Mtd_Open answers with one byte and keeps 255 for failure, so only
// partitions 0 to 254 can be opened.
constexpr int kHighestOpenableIndex = 254;
constexpr size_t kDevNameBuffer = 64;

void free_item(MtdItem* item) { os::kernel().release(item); }

}  // namespace
}  // namespace kqhal::mtd

using namespace kqhal;
using mtd::ptr32;

extern "C" int Mtd_AddItem(MtdItem* item) {
  if (!item) return 0;
  for (MtdItem*& slot : Mtd_pItems) {
    if (!slot) {
      slot = item;
      return 1;
    }
  }
  return 0;
}

extern "C" int Mtd_DelItem(MtdItem* item) {
  for (MtdItem*& slot : Mtd_pItems) {
    if (item && slot == item) {
      slot = nullptr;
      return 1;
    }
  }
  return 0;
}

extern "C" MtdItem* Mtd_GetItem(int id) {
  for (MtdItem* slot : Mtd_pItems) {
    if (slot && id >= 0 && slot->part.index == static_cast<uint32_t>(id)) return slot;
  }
  return nullptr;
}

extern "C" unsigned char Mtd_Open(const char* name) {
  int index = Mtd_GetPartIndex(name);
  if (index < 0 || index > mtd::kHighestOpenableIndex) {
    MTD_ERR("GetPartIndex Error,Dev=%s", core::text_or_null(name));
    return 255;
  }
  char dev_name[mtd::kDevNameBuffer];
  snprintf(dev_name, sizeof dev_name, "/dev/mtd%d", index);
  auto* item = static_cast<MtdItem*>(os::kernel().allocate(alignof(MtdItem), sizeof(MtdItem)));
  if (!item) {
    MTD_ERR("malloc Error");
    return 255;
  }
  os::UniqueFd fd(os::kernel().open(dev_name, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    MTD_ERR("open Error,MtdDevName=%s", dev_name);
    mtd::free_item(item);
    return 255;
  }
  if (Mtd_GetPartInfoByIndex(index, &item->part) != 0) {
    MTD_ERR("GetPartInfoByIndex Err,Id=%d", index);
    mtd::free_item(item);
    return 255;
  }
  item->fd = fd.get();
  if (!Mtd_AddItem(item)) {
    MTD_ERR("AddItem Err");
    mtd::free_item(item);
    return 255;
  }
  fd.release();  // the item owns it now
  mtd::keep_stats_files(item);
  return static_cast<unsigned char>(index);
}

extern "C" int Mtd_Close(int id) {
  MtdItem* item = Mtd_GetItem(id);
  if (!item) {
    MTD_ERR("Close Invaild Param,Id=%d,Item=0x%x", id, ptr32(item));
    return 0;
  }
  if (item->fd >= 0) os::kernel().close(item->fd);
  mtd::drop_stats_files(item);
  Mtd_DelItem(item);
  mtd::free_item(item);
  return 1;
}

extern "C" int Mtd_GetInfo(int id, NandInfo* info) {
  MtdItem* item = Mtd_GetItem(id);
  if (!item || !info) {
    MTD_ERR("GetInfo Invaild Param,Id=%d,Info=0x%x,Item=0x%x", id, ptr32(info), ptr32(item));
    return 0;
  }
  info->Size = item->part.size;
  info->BlockSize = item->part.erasesize;
  info->SpareSize = item->part.oobsize;
  info->PageSize = item->part.writesize;
  info->StartAddr = 0;
  return 1;
}

extern "C" int mtd_GetAbsOffset(int id, uint32_t* offset) {
  MtdItem* item = Mtd_GetItem(id);
  if (!item || !offset) {
    MTD_ERR("GetInfo Invaild Param,Id=%d,Offset=0x%x,Item=0x%x", id, ptr32(offset), ptr32(item));
    return 0;
  }
  *offset = item->part.offset;
  return 1;
}
