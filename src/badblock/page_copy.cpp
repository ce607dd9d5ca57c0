#include "badblock/page_copy.h"

#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/write_recovery.h"

namespace kqhal::bbm {
namespace {

// Where the kernel keeps a block's bad-block marker: spare bytes 0-1 (byte
// 0 on 8-bit chips, both on 16-bit ones) of the block's first two pages.
constexpr uint32_t kMarkerPages = 2;
constexpr uint32_t kMarkerBytes = 2;

// The 16 spare bytes of the page at `offset` (from its block's start) as a
// copy onto another block writes them: the marker bytes of the first two
// pages erased, everything else as read. The marker belongs to the
// physical block, not to its data: carried over from a block the kernel
// knows bad, it would make the good block that receives the copy look bad
// at the kernel's next scan, a spare lost with the data it now holds.
void copy_spare(uint32_t offset, uint32_t page_size, const uint8_t* from, uint8_t* to) {
  memcpy(to, from, kKeptSpare);
  if (offset < kMarkerPages * page_size) memset(to, 0xFF, kMarkerBytes);
}

// Writes one page (`len` bytes) with its spare bytes as read from the page
// at `offset` of its block to the same offset of block `dest`, unless both
// are entirely 0xFF. False when the write failed.
bool put_page(const NandBbmInfo& info, uint32_t dest, uint32_t offset, const uint8_t* data, uint32_t len,
              const uint8_t* read_spare) {
  uint8_t spare[kKeptSpare];
  copy_spare(offset, info.PageSize, read_spare, spare);
  if (CNandBbm_IsDataEmpty(data, len) && CNandBbm_IsDataEmpty(spare, kKeptSpare)) return true;
  const WriteArgs call{info.FlashId, dest + offset, data, len, spare, kKeptSpare, 0, nullptr};
  return write_once_retried(WriteRoutine::kWithSpare, call, info.BlockSize, info.PageSize,
                            InPlaceRetry::kOnlyInEmptyBlock) != 0;
}

}  // namespace

bool copy_pages(const NandBbmInfo& info, uint32_t src, uint32_t dest, uint32_t from, uint32_t len) {
  // Pages go through a buffer of kCopyBuffer bytes; registration refuses
  // larger ones, a table built by hand may not.
  if (info.PageSize == 0 || info.PageSize > kCopyBuffer) return false;
  uint8_t page[kCopyBuffer];
  uint8_t spare[kKeptSpare];
  for (uint32_t done = 0; done < len;) {
    const uint32_t piece = len - done < info.PageSize ? len - done : info.PageSize;
    const uint32_t offset = from + done;
    memset(page, 0, piece);
    CNandBbm_FlashReadData(info.FlashId, src + offset, page, piece, info.PageSize);
    memset(spare, 0, sizeof spare);
    CNandBbm_FlashReadSpareData(info.FlashId, src + offset, spare, sizeof spare);
    if (!put_page(info, dest, offset, page, piece, spare)) return false;
    done += piece;
  }
  return true;
}

}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Copies the first `len` bytes of block `src` to block `dest`, page by
// page, each page with its first 16 spare bytes (with the callback layer's
// retry while `dest` holds nothing else), the bad-block marker bytes of the first two pages written erased
// (copy_spare); pages entirely 0xFF in both are skipped. Result: 1, or 0
// when a page could not be written (or the table's pages are larger than
// the copy buffer); 0 with nothing copied for a table that is not usable
// (table_usable).
extern "C" int TNandBbm_FlashCopyBlock(const NandBbmInfo* info, uint32_t src, uint32_t dest, uint32_t len) {
  if (!table_usable(info)) return 0;
  return copy_pages(*info, src, dest, 0, len) ? 1 : 0;
}
