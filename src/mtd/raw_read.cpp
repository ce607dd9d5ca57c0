// Page reads with ECC accounting, spare reads and the emptiness tests.
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "mtd.h"
#include "mtd/item_table.h"
#include "mtd/mtd_log.h"
#include "mtd/raw_io.h"
#include "os/kernel.h"

namespace kqhal::mtd {

bool all_bytes_erased(const void* data, size_t len) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t words = len / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    memcpy(&word, bytes + i * 4, sizeof word);
    if (word != 0xFFFFFFFFu) return false;
  }
  for (size_t i = words * 4; i < len; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace kqhal::mtd

using namespace kqhal;
using mtd::ptr32;

extern "C" uint32_t Mtd_Read(int id, uint32_t offset, void* buf, uint32_t len) {
  const mtd::ItemUse use(id);
  MtdItem* item = use.item();
  if (!item || !buf || len == 0) {
    MTD_ERR("Read Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Buf=0x%x,Len=%d", id, ptr32(item), offset, ptr32(buf),
            static_cast<int>(len));
    return 0;
  }
  // The statistics come from the item's kept attributes; reading them
  // cannot fail as a whole (an unreadable one gives -1), so the Part's
  // "ECCGETSTATS error" lines have no cause left.
  mtd_ecc_stats before{}, after{};
  mtd::read_ecc_stats(id, use.kept_stats(), &before);
  if (!mtd::position_reachable(*item, offset)) {
    MTD_ERR("Read,lseek error,pos=0x%x,addr=0x%x,err=%s", mtd::kSeekFailed, offset, strerror(errno));
    return 0;
  }
  if (os::kernel().pread(item->fd, buf, len, offset) != static_cast<ssize_t>(len)) {
    MTD_ERR("Read,read error,pos=0x%x,err=%s", offset, strerror(errno));
    return 0;
  }
  mtd::read_ecc_stats(id, use.kept_stats(), &after);
  if (after.failed != before.failed) {
    // The data stays as read: the caller decides what an ECC failure means.
    MTD_ERR("Read,ECC errors (%d soft, %d hard) at 0x%llx", static_cast<int>(after.corrected - before.corrected),
            static_cast<int>(after.failed - before.failed), static_cast<unsigned long long>(offset));
    MTD_ERR("Read,ECC errors,after=%d-%d-%d-%d,before=%d-%d-%d-%d", after.badblocks, after.bbtblocks, after.failed,
            after.corrected, before.badblocks, before.bbtblocks, before.failed, before.corrected);
    os::kernel().ioctl(item->fd, ECCGETSTATS, &after);
    MTD_ERR("Read,ECC errors,after=%d-%d-%d-%d", after.badblocks, after.bbtblocks, after.failed, after.corrected);
  }
  return len;
}

extern "C" uint32_t Mtd_ReadSpare(int id, uint32_t offset, void* buf, uint32_t len) {
  const mtd::ItemUse use(id);
  MtdItem* item = use.item();
  // A spare area larger than the local buffer is refused, not overrun.
  if (!item || !buf || len == 0 || item->part.oobsize > mtd::kSpareBuffer) {
    MTD_ERR("ReadSpare Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Buf=0x%x,Len=%d", id, ptr32(item), offset,
            ptr32(buf), static_cast<int>(len));
    return 0;
  }
  uint8_t spare[mtd::kSpareBuffer];
  mtd_oob_buf request{};
  request.start = offset & ~(item->part.writesize - 1);
  request.length = item->part.oobsize;
  request.ptr = spare;
  if (os::kernel().ioctl(item->fd, MEMREADOOB, &request) < 0) {
    MTD_ERR("ReadSpare,erase,Addr=0x%x,err=%s", request.start, strerror(errno));
    return 0;
  }
  uint32_t n = std::min(len, item->part.oobsize);
  memcpy(buf, spare, n);
  return n;
}

extern "C" int Mtd_IsDataEmpty(const void* buf, uint32_t len) {
  if (len == 0) return 1;
  return buf && mtd::all_bytes_erased(buf, len) ? 1 : 0;
}

extern "C" int Mtd_IsEmpty(int id, uint32_t offset, uint32_t len) {
  // A range running past 4 GiB would wrap round to the partition start.
  if (!mtd::range_fits(offset, len)) {
    MTD_ERR("IsEmpty,read error,pos=0x%x,err=%s", offset, strerror(EINVAL));
    return 0;
  }
  // Each Mtd_Read costs a flash read and two statistics reads, so the range
  // is read in as few pieces as one buffer of at most kEmptyCheckChunk
  // bytes allows; without heap memory, in pieces of the stack buffer.
  uint8_t stack_piece[mtd::kPageBuffer];
  const uint32_t wanted = std::min(len, mtd::kEmptyCheckChunk);
  auto* heap = wanted > sizeof stack_piece
                   ? static_cast<uint8_t*>(os::kernel().allocate(alignof(uint64_t), wanted))
                   : nullptr;
  uint8_t* piece = heap ? heap : stack_piece;
  const uint32_t chunk = heap ? wanted : static_cast<uint32_t>(sizeof stack_piece);
  int empty = 1;
  for (uint32_t done = 0; done < len;) {
    uint32_t n = std::min(chunk, len - done);
    uint32_t at = offset + done;
    if (Mtd_Read(id, at, piece, n) != n) {
      MTD_ERR("IsEmpty,read error,pos=0x%x,err=%s", at, strerror(errno));
      empty = 0;
      break;
    }
    if (!Mtd_IsDataEmpty(piece, n)) {
      empty = 0;
      break;
    }
    done += n;
  }
  if (heap) os::kernel().release(heap);
  return empty;
}
