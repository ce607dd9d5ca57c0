// Page writes into erased flash: plain data, and one page with spare bytes.
#include <errno.h>
#include <string.h>

#include "core/secret.h"
#include "mtd.h"
#include "mtd/item_table.h"
#include "mtd/mtd_log.h"
#include "mtd/raw_io.h"
#include "os/kernel.h"

using namespace kqhal;
using mtd::ptr32;

extern "C" uint32_t Mtd_Write(int id, uint32_t offset, const void* data, uint32_t len) {
  const mtd::ItemUse use(id);
  MtdItem* item = use.item();
  if (!item || !data || len == 0) {
    MTD_ERR("Write Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x,Len=%d", id, ptr32(item), offset,
            ptr32(data), static_cast<int>(len));
    return 0;
  }
  if (item->fd < 0) {
    MTD_ERR("Flash Init Error");
    return 0;
  }
  const uint32_t page_size = item->part.writesize;
  const uint32_t whole = mtd::page_size_supported(page_size) ? len / page_size * page_size : 0;
  const uint32_t tail = len - whole;
  // Every page the write programs, the padded last one included.
  const uint64_t programmed = uint64_t{whole} + (tail ? page_size : 0);
  // The pages programmed must lie inside the partition: refused before the
  // erased check reads them and before any program.
  if (!mtd::page_size_supported(page_size) || (offset & (page_size - 1)) ||
      !mtd::range_inside(*item, offset, programmed)) {
    MTD_ERR("MtdWrite,Invaild Param,Addr=0x%x,Len=0x%x,Writesize=0x%x,err=%s", offset, len, page_size,
            strerror(errno));
    return 0;
  }
  if (Mtd_IsDataEmpty(data, len)) {
    MTD_INFO("DataEmpty no need to write,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x,Len=%d", id, ptr32(item), offset,
             ptr32(data), static_cast<int>(len));
    return len;
  }
  // The padding of the last page is programmed too, so all of it must be
  // erased, not only the bytes the caller gave.
  if (!mtd::range_erased(use, id, offset, static_cast<uint32_t>(programmed))) {
    MTD_ERR("MTD not Empty,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x,Len=%d", id, ptr32(item), offset, ptr32(data),
            static_cast<int>(len));
    return 0;
  }
  if (!mtd::position_reachable(*item, offset)) {
    MTD_ERR("MtdWrite,lseek error,pos=0x%x,addr=0x%x,err=%s", mtd::kSeekFailed, offset, strerror(errno));
    return 0;
  }
  if (whole && os::kernel().pwrite(item->fd, data, whole, offset) != static_cast<ssize_t>(whole)) {
    MTD_ERR("MtdWrite,write error,pos=0x%x,len=%d,err=%s", offset, static_cast<int>(whole), strerror(errno));
    return 0;
  }
  if (tail) {
    // The caller's data may be a record with a password ("sys.info"): the
    // page is cleared on the way out.
    uint8_t page[mtd::kPageBuffer];
    const core::ClearedAtScopeEnd<uint8_t[mtd::kPageBuffer]> cleared(page);
    memset(page, 0xFF, page_size);
    memcpy(page, static_cast<const uint8_t*>(data) + whole, tail);
    if (os::kernel().pwrite(item->fd, page, page_size, uint64_t{offset} + whole) != static_cast<ssize_t>(page_size)) {
      MTD_ERR("MtdWrite,write error,pos=0x%x,len=%d,err=%s", offset + whole, static_cast<int>(page_size),
              strerror(errno));
      return 0;
    }
  }
  return len;
}

extern "C" int Mtd_WiteWithSpare(int id, uint32_t offset, const void* data, uint32_t data_len, const void* spare,
                                 uint32_t spare_len) {
  MTD_INFO("WiteWithSpare,addr=0x%x,len=0x%x-0x%x", offset, data_len, spare_len);
  const mtd::ItemUse use(id);
  MtdItem* item = use.item();
  if ((!data && !spare) || uint64_t{data_len} + spare_len == 0 || !item) {
    MTD_ERR("WiteWithSpare Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x-0x%x,Len=%d-%d", id, ptr32(item),
            offset, ptr32(data), ptr32(spare), static_cast<int>(data_len), static_cast<int>(spare_len));
    return 0;
  }
  if (item->fd < 0) {
    MTD_ERR("Flash Init Error");
    return 0;
  }
  const uint32_t page_size = item->part.writesize;
  if (spare_len > item->part.oobsize || data_len > page_size || !mtd::page_size_supported(page_size)) {
    MTD_ERR("WiteWithSpare Invaild Param,SpareSize=%d-%d", static_cast<int>(item->part.oobsize),
            static_cast<int>(spare_len));
    return 0;
  }
  // The page written (from the offset, with data; the page holding it, for
  // spare bytes alone) must lie inside the partition.
  const uint32_t page_at = data && data_len ? offset : offset & ~(page_size - 1);
  if (!mtd::range_inside(*item, page_at, page_size)) {
    MTD_ERR("WiteWithSpare Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x-0x%x,Len=%d-%d", id, ptr32(item),
            offset, ptr32(data), ptr32(spare), static_cast<int>(data_len), static_cast<int>(spare_len));
    return 0;
  }
  if (data && data_len) {
    // One page at most, so the padded buffer is one page; all of it is
    // programmed, so all of it must be erased.
    if (!mtd::range_erased(use, id, offset, page_size)) {
      MTD_ERR("MTD not Empty,Id=%d,Item=0x%x,Offset=0x%x,Data=0x%x,Len=%d", id, ptr32(item), offset, ptr32(data),
              static_cast<int>(data_len));
      return 0;
    }
    auto* page = static_cast<uint8_t*>(os::kernel().allocate(alignof(uint64_t), page_size));
    if (!page) {
      MTD_ERR("malloc Error");
      return 0;
    }
    memset(page, 0xFF, page_size);
    memcpy(page, data, data_len);
    mtd_write_req request{};
    request.start = offset;
    request.len = page_size;
    request.ooblen = spare_len;
    request.usr_data = reinterpret_cast<uintptr_t>(page);
    request.usr_oob = reinterpret_cast<uintptr_t>(spare);
    request.mode = MTD_OPS_PLACE_OOB;
    int rc = os::kernel().ioctl(item->fd, MEMWRITE, &request);
    int err = errno;
    core::clear_secret(page, page_size);  // it held the caller's data
    os::kernel().release(page);
    if (rc < 0) {
      core::unit_log_bare("writewithSpare,erase,Addr=0x%x,err=%s", offset, strerror(err));
      return 0;
    }
    return 1;
  }
  if (!spare || spare_len == 0) return 1;
  mtd_oob_buf request{};
  request.start = offset & ~(page_size - 1);
  request.length = spare_len;
  request.ptr = static_cast<unsigned char*>(const_cast<void*>(spare));
  if (os::kernel().ioctl(item->fd, MEMWRITEOOB, &request) < 0) {
    MTD_ERR("ReadSpare,erase,Addr=0x%x,err=%s", request.start, strerror(errno));
    return 0;
  }
  return 1;
}
