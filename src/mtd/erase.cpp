// Erasing whole erase blocks.
#include <errno.h>
#include <string.h>

#include "mtd.h"
#include "mtd/item_table.h"
#include "mtd/mtd_log.h"
#include "mtd/raw_io.h"
#include "os/kernel.h"

using namespace kqhal;
using mtd::ptr32;

extern "C" int Mtd_Erase(int id, uint32_t offset, uint32_t len) {
  const mtd::ItemUse use(id);
  MtdItem* item = use.item();
  if (!item || len == 0) {
    MTD_ERR("Erase Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Len=%d", id, ptr32(item), offset,
            static_cast<int>(len));
    return 0;
  }
  if (item->fd < 0) {
    MTD_ERR("Flash Init Error");
    return 0;
  }
  const uint32_t block_size = item->part.erasesize;
  if (offset & (block_size - 1)) {
    MTD_ERR("EraseBlock,Invaild Param,Addr=0x%x,EraseSize=0x%x", offset, block_size);
    return 0;
  }
  // A range past 4 GiB would wrap round and erase the partition's start.
  if (block_size == 0 || len % block_size || !mtd::range_fits(offset, len)) {
    MTD_ERR("EraseBlock,Invaild Param,Addr=0x%x,Size=0x%x,EraseSize=0x%x", offset, len, block_size);
    return 0;
  }
  if (!mtd::position_reachable(*item, offset)) {
    MTD_ERR("EraseBlock,lseek error,pos=0x%x,addr=0x%x,err=%s", mtd::kSeekFailed, offset, strerror(errno));
    return 0;
  }
  // A range that starts inside but ends past the partition would erase the
  // blocks before its end and fail only then: refused before any erase.
  if (!mtd::range_inside(*item, offset, len)) {
    MTD_ERR("EraseBlock,Invaild Param,Addr=0x%x,Size=0x%x,EraseSize=0x%x", offset, len, block_size);
    return 0;
  }
  for (uint64_t block = offset; block < uint64_t{offset} + len; block += block_size) {
    erase_info_user request{static_cast<uint32_t>(block), block_size};
    if (os::kernel().ioctl(item->fd, MEMERASE, &request) < 0) {
      MTD_ERR("EraseBlock,erase failure,Addr=0x%x,EraseSize=0x%x,err=%s", request.start, block_size,
              strerror(errno));
      return 0;
    }
  }
  return 1;
}
