// Writing a region's remap table to its four copies.
//
// Layout: copy k (k = 0 to 3) at the start of SaveRegion block k, each the
// whole table padded with 0xFF to whole pages; which copies are valid, and
// which of them is newest, stored_copy.h says. The next registration takes
// the newest valid copy.
//
// An update raises PageId by 1 and then, copy by copy, erases the block and
// programs the new table: first, in ascending order, the copies that do not
// hold the newest table stored now, then those that do. A power cut leaves
// at most the copy being written erased or torn, and
// - during the first pass, every holder whole: the next registration finds
//   the newest stored table, or the new one where an earlier copy of this
//   pass was completed;
// - during the second pass, the new table in every copy of the first pass
//   that could be written: the new one is found;
// never a damaged table and never one older than before the update.
// Writing the holders last matters after an earlier cut: the newest table
// may then live in one copy only, and erasing that one first would let a
// second cut bring back an older table, which names blocks the data written
// and acknowledged since never reached. (When no other copy can be written,
// the last holder is still rewritten, or the update could not be stored at
// all; a cut during that write can lose it.)
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/stored_copy.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// Bit k set for each copy k that holds the newest valid table stored for
// `info`'s region (none: 0). `scratch` holds the table's TotalLen bytes.
uint32_t newest_holders(const NandBbmInfo& info, uint8_t* scratch) {
  const RegionInfo descriptor = descriptor_of(info);
  const uint32_t total_len = TNandBbm_GetInfoTotalLen(&info);
  const uint32_t save_start = TNandBbm_GetSaveRegionBegAddr(&info);
  uint32_t newest = 0, holders = 0;
  for (uint32_t k = 0; k < kCopies; ++k) {
    const StoredCopy c =
        judge_copy(descriptor, info.ReMapBlkCnt, save_start + k * info.BlockSize, 0, scratch, total_len);
    if (c.verdict != CopyVerdict::kValid || c.page_id() < newest) continue;
    if (c.page_id() > newest) holders = 0;
    newest = c.page_id();
    holders |= 1u << k;
  }
  return holders;
}

}  // namespace
}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Writes one copy: erases the block first when `addr` is block-aligned,
// then writes `len` bytes of `buf` (with the callback layer's retry).
// Result: 1, or 0 (logged); 0 with the flash untouched for a table that is
// not usable (table_usable) or no bytes to write.
extern "C" int TNandBbm_WriteInfo(uint32_t addr, const NandBbmInfo* info, const void* buf, uint32_t len) {
  if (!table_usable(info) || !buf || len == 0) return 0;
  if ((addr & (info->BlockSize - 1)) == 0 && !CNandBbm_FlashEraseRegion(info->FlashId, addr, info->BlockSize)) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo,Erase Error,Addr=0x%x,BS=0x%x.", addr, info->BlockSize);
    return 0;
  }
  if (CNandBbm_FlashWriteData(info->FlashId, addr, buf, len, info->BlockSize, info->PageSize) != len) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo Write Error,Addr=0x%x,Len=0x%xx.", addr, len);
    return 0;
  }
  return 1;
}

// Persists the table: new PageId and checksums, then all four copies, each
// padded with 0xFF to whole pages (at least one), those holding the newest
// stored table last (see above). Result: 1 when at least one copy was
// written, else 0 (logged); the table in memory keeps its new PageId and
// contents either way. 0, with the table and the flash left alone, for a
// table that is not usable (table_usable).
extern "C" int TNandBbm_Update(NandBbmInfo* info) {
  if (!table_usable(info)) return 0;
  const uint32_t total_len = TNandBbm_GetInfoTotalLen(info);
  info->Magic = kMagic;
  info->Ver = kTableVersion;
  ++info->PageId;
  info->InfoCheck = info_check(bytes_of(*info), total_len);
  info->HeadCheck = head_check(bytes_of(*info));
  KQHAL_BBM_LOG("NandBbm:Update,Id=%d,BadBlkNum=%d", static_cast<int>(info->PageId), info->BadBlkCnt);
  TNandBbm_DumpInfo(info);
  uint32_t padded = (total_len + info->PageSize - 1) / info->PageSize * info->PageSize;
  if (padded == 0) padded = info->PageSize;
  BbmBuffer buf(padded);
  if (!buf) {
    KQHAL_BBM_LOG("NandBbmErr:Update,malloc Error,PS=0x%x,Len=0x%x.", info->PageSize, padded);
    return 0;
  }
  // The buffer reads the stored copies before it holds the new table.
  const uint32_t holders = newest_holders(*info, buf.get());
  memset(buf.get(), 0xFF, padded);
  memcpy(buf.get(), info, total_len);
  const uint32_t save_start = TNandBbm_GetSaveRegionBegAddr(info);
  int written = 0;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < kCopies; ++k) {
      if (((holders >> k) & 1u) != pass) continue;
      // A cut here leaves this copy damaged and every other whole: the
      // holders still hold the newest stored table (first pass), or the
      // copies of the first pass already the new one (second pass).
      written += TNandBbm_WriteInfo(save_start + k * info->BlockSize, info, buf.get(), padded);
    }
  }
  if (written == 0) {
    KQHAL_BBM_LOG("NandBbmErr:Update");
    return 0;
  }
  return 1;
}
