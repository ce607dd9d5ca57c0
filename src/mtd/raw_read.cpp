// Page reads with ECC accounting, spare reads and the emptiness tests.
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "core/secret.h"
#include "mtd.h"
#include "mtd/item_table.h"
#include "mtd/mtd_log.h"
#include "mtd/raw_io.h"
#include "os/kernel.h"

namespace kqhal::mtd {
namespace {

// The erased check reads its range into a buffer of up to kEmptyCheckChunk
// bytes: the item's kept one, or one of its own when another call holds
// that (or the item keeps none), or pieces of a stack buffer without heap
// memory. A range that fits the stack buffer takes it at once.
class CheckBuffer {
 public:
  CheckBuffer(const ItemUse& use, uint32_t wanted) : use_(use) {
    if (wanted <= sizeof stack_) return;
    if ((kept_ = use.take_check_buffer())) {
      data_ = kept_;
      size_ = kEmptyCheckChunk;
    } else if (const uint32_t size = std::min(wanted, kEmptyCheckChunk);
               (own_ = static_cast<uint8_t*>(os::kernel().allocate(alignof(uint64_t), size)))) {
      data_ = own_;
      size_ = size;
    }
  }
  ~CheckBuffer() {
    if (kept_) use_.give_back_check_buffer();
    if (own_) os::kernel().release(own_);
  }
  CheckBuffer(const CheckBuffer&) = delete;
  CheckBuffer& operator=(const CheckBuffer&) = delete;

  uint8_t* data() { return data_; }
  uint32_t size() const { return size_; }

 private:
  const ItemUse& use_;
  uint8_t* kept_ = nullptr;
  uint8_t* own_ = nullptr;
  uint8_t stack_[kPageBuffer];
  uint8_t* data_ = stack_;
  uint32_t size_ = sizeof stack_;
};

}  // namespace

bool all_bytes_erased(const void* data, size_t len) {
  // Runs of 64 bytes are ANDed together a word at a time and tested once,
  // so the erased check of a block costs one branch per run, not per word.
  constexpr size_t kRun = 64;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + kRun <= len; i += kRun) {
    uint64_t all = ~uint64_t{0};
    for (size_t j = 0; j < kRun; j += sizeof all) {
      uint64_t word;
      memcpy(&word, bytes + i + j, sizeof word);
      all &= word;
    }
    if (all != ~uint64_t{0}) return false;
  }
  for (; i < len; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

uint32_t read_accounted(const ItemUse& use, int id, uint32_t offset, void* buf, uint32_t len) {
  MtdItem* item = use.item();
  if (!item || !buf || len == 0) {
    MTD_ERR_AS("Mtd_Read", "Read Invaild Param,Id=%d,Item=0x%x,Offset=0x%x,Buf=0x%x,Len=%d", id, ptr32(item), offset,
               ptr32(buf), static_cast<int>(len));
    return 0;
  }
  if (!position_reachable(*item, offset)) {
    MTD_ERR_AS("Mtd_Read", "Read,lseek error,pos=0x%x,addr=0x%x,err=%s", kSeekFailed, offset, strerror(errno));
    return 0;
  }
  // Refused as the short read it would give, but before the kernel fills
  // the buffer up to the partition's end.
  if (!range_inside(*item, offset, len)) {
    MTD_ERR_AS("Mtd_Read", "Read,read error,pos=0x%x,err=%s", offset, strerror(errno));
    return 0;
  }
  // The statistics come from the item's kept attributes; reading them
  // cannot fail as a whole (an unreadable one gives -1), so the
  // "ECCGETSTATS error" lines have no cause left.
  mtd_ecc_stats before, after;
  read_ecc_stats(id, use.kept_stats(), &before);
  if (os::kernel().pread(item->fd, buf, len, offset) != static_cast<ssize_t>(len)) {
    MTD_ERR_AS("Mtd_Read", "Read,read error,pos=0x%x,err=%s", offset, strerror(errno));
    return 0;
  }
  read_ecc_stats(id, use.kept_stats(), &after);
  if (after.failed != before.failed) {
    // The data stays as read: the caller decides what an ECC failure means.
    MTD_ERR_AS("Mtd_Read", "Read,ECC errors (%d soft, %d hard) at 0x%llx",
               static_cast<int>(after.corrected - before.corrected), static_cast<int>(after.failed - before.failed),
               static_cast<unsigned long long>(offset));
    MTD_ERR_AS("Mtd_Read", "Read,ECC errors,after=%d-%d-%d-%d,before=%d-%d-%d-%d", after.badblocks, after.bbtblocks,
               after.failed, after.corrected, before.badblocks, before.bbtblocks, before.failed, before.corrected);
    os::kernel().ioctl(item->fd, ECCGETSTATS, &after);
    MTD_ERR_AS("Mtd_Read", "Read,ECC errors,after=%d-%d-%d-%d", after.badblocks, after.bbtblocks, after.failed,
               after.corrected);
  }
  return len;
}

bool range_erased(const ItemUse& use, int id, uint32_t offset, uint32_t len) {
  // A range running past 4 GiB would wrap round to the partition start.
  if (!range_fits(offset, len)) {
    MTD_ERR_AS("Mtd_IsEmpty", "IsEmpty,read error,pos=0x%x,err=%s", offset, strerror(EINVAL));
    return false;
  }
  // Each piece costs a flash read and eight statistics reads, so the range
  // is read in as few pieces as the buffer allows.
  // A buffer that passed holds nothing but 0xFF; one that found data (or
  // a part of a failed read) may hold a record with a password, so it is
  // cleared before it is given back.
  CheckBuffer piece(use, len);
  for (uint32_t done = 0; done < len;) {
    const uint32_t n = std::min(piece.size(), len - done);
    const uint32_t at = offset + done;
    if (read_accounted(use, id, at, piece.data(), n) != n) {
      core::clear_secret(piece.data(), n);
      MTD_ERR_AS("Mtd_IsEmpty", "IsEmpty,read error,pos=0x%x,err=%s", at, strerror(errno));
      return false;
    }
    if (!all_bytes_erased(piece.data(), n)) {
      core::clear_secret(piece.data(), n);
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace kqhal::mtd

using namespace kqhal;
using mtd::ptr32;

extern "C" uint32_t Mtd_Read(int id, uint32_t offset, void* buf, uint32_t len) {
  const mtd::ItemUse use(id);
  return mtd::read_accounted(use, id, offset, buf, len);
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
  // A page past the partition's end fails as the kernel would refuse it.
  if (!mtd::range_inside(*item, request.start, 1) || os::kernel().ioctl(item->fd, MEMREADOOB, &request) < 0) {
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
  const mtd::ItemUse use(id);
  return mtd::range_erased(use, id, offset, len) ? 1 : 0;
}
