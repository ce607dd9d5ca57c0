// Opening and closing partitions, and the geometry queries.
#include <stdio.h>
#include <string.h>

#include "mtd.h"
#include "mtd/item_table.h"
#include "mtd/mtd_log.h"
#include "os/kernel.h"

namespace kqhal::mtd {
namespace {

// Mtd_Open answers with one byte and keeps 255 for failure, so only
// partitions 0 to 254 can be opened.
constexpr int kHighestOpenableIndex = 254;
constexpr size_t kDevNameBuffer = 64;

}  // namespace
}  // namespace kqhal::mtd

using namespace kqhal;
using mtd::ptr32;

extern "C" unsigned char Mtd_Open(const char* name) {
  int index = Mtd_GetPartIndex(name);
  if (index < 0 || index > mtd::kHighestOpenableIndex) {
    MTD_ERR("GetPartIndex Error,Dev=%s", core::text_or_null(name));
    return 255;
  }
  // A partition already open is shared: one more open of the same item.
  if (mtd::share_open(index)) return static_cast<unsigned char>(index);
  char dev_name[mtd::kDevNameBuffer];
  snprintf(dev_name, sizeof dev_name, "/dev/mtd%d", index);
  mtd::OpenedItem* opened = mtd::new_item();
  if (!opened) {
    MTD_ERR("malloc Error");
    return 255;
  }
  MtdItem& item = mtd::item_of(opened);
  item.fd = os::kernel().open(dev_name, O_RDWR | O_CLOEXEC);
  if (item.fd < 0) {
    MTD_ERR("open Error,MtdDevName=%s", dev_name);
    mtd::discard(opened);
    return 255;
  }
  if (Mtd_GetPartInfoByIndex(index, &item.part) != 0) {
    MTD_ERR("GetPartInfoByIndex Err,Id=%d", index);
    mtd::discard(opened);
    return 255;
  }
  // Kept before the item is in the table, where other threads may use it.
  mtd::keep_stats_files(index, mtd::kept_stats_of(opened));
  switch (mtd::add_item(opened)) {
    case mtd::Added::kAdded:
      break;
    case mtd::Added::kShared:  // another thread opened it meanwhile
      mtd::discard(opened);
      break;
    case mtd::Added::kTableFull:
      MTD_ERR("AddItem Err");
      mtd::discard(opened);
      return 255;
  }
  return static_cast<unsigned char>(index);
}

extern "C" int Mtd_Close(int id) {
  if (!mtd::close_item(id)) {
    MTD_ERR("Close Invaild Param,Id=%d,Item=0x%x", id, 0u);
    return 0;
  }
  return 1;
}

extern "C" int Mtd_GetInfo(int id, NandInfo* info) {
  const mtd::ItemUse use(id);
  const MtdItem* item = use.item();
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
  const mtd::ItemUse use(id);
  const MtdItem* item = use.item();
  if (!item || !offset) {
    MTD_ERR("GetInfo Invaild Param,Id=%d,Offset=0x%x,Item=0x%x", id, ptr32(offset), ptr32(item));
    return 0;
  }
  *offset = item->part.offset;
  return 1;
}
