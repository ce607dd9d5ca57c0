// Writing a region's remap table to its four copies.
//
// Layout: copy k (k = 0 to 3) at the start of SaveRegion block k, each the
// whole table padded with 0xFF to whole pages; which copies are valid, and
// which of them is newest, stored_copy.h says. The next registration takes
// the newest valid copy.
//
// An update raises PageId by 1 and then, copy by copy, erases the block and
// programs the new table: first, in ascending order, the copies that do not
// hold the newest table stored now, then those that do. A holder is erased
// only while another copy holds a table as new as its own (the newest
// stored one, or the new one): the last copy holding the newest table is
// never erased to store a newer one. What a power cut leaves:
// - during the first pass, every holder whole: the next registration finds
//   the newest stored table, or the new one where an earlier copy of this
//   pass was completed;
// - during the second pass, the new table in a copy of the first pass, or
//   the newest stored table in another holder: one of the two is found;
// never a damaged table and never one older than before the update.
// Writing the holders last matters after an earlier cut: the newest table
// may then live in one copy only, and erasing that one first would let a
// second cut bring back an older table, which names blocks the data written
// and acknowledged since never reached. When no copy takes the new table
// the update fails, the holders untouched; the caller then goes back to the
// stored table (replacement.cpp). A copy whose erase or write reported
// failure is read back: it still holds the newest stored table when its
// erase did nothing, or holds the new one when the write did its work
// before failing, and counts as such. PageId stays raised after a failed
// update, so a copy left half written by it never outranks the next one.
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/stored_copy.h"
#include "badblock/write_recovery.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// What a copy holds, as far as an update cares.
enum class Holds : uint8_t { kOther, kNewestStored, kNew };

// The PageId of the copy at `addr` of `info`'s region when it is valid, else
// 0 (no valid copy has PageId 0). `scratch` holds the table's TotalLen bytes.
uint32_t valid_page_id(const NandBbmInfo& info, uint32_t addr, uint8_t* scratch) {
  const StoredCopy c = judge_copy(descriptor_of(info), info.ReMapBlkCnt, addr, 0, scratch,
                                  TNandBbm_GetInfoTotalLen(&info));
  return c.verdict == CopyVerdict::kValid ? c.page_id() : 0;
}

// The PageId of the newest valid table stored for `info`'s region (0 for
// none), and in `holds` which copies hold it.
uint32_t newest_stored(const NandBbmInfo& info, uint8_t* scratch, Holds (&holds)[kCopies]) {
  const uint32_t save_start = TNandBbm_GetSaveRegionBegAddr(&info);
  uint32_t ids[kCopies], newest = 0;
  for (uint32_t k = 0; k < kCopies; ++k) {
    ids[k] = valid_page_id(info, save_start + k * info.BlockSize, scratch);
    if (ids[k] > newest) newest = ids[k];
  }
  for (uint32_t k = 0; k < kCopies; ++k) holds[k] = newest && ids[k] == newest ? Holds::kNewestStored : Holds::kOther;
  return newest;
}

// Whether a copy other than k holds the newest stored table or the new one.
bool another_holds_a_table(const Holds (&holds)[kCopies], uint32_t k) {
  for (uint32_t j = 0; j < kCopies; ++j) {
    if (j != k && holds[j] != Holds::kOther) return true;
  }
  return false;
}

}  // namespace
}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Writes one copy: erases the block first when `addr` is block-aligned,
// then writes `len` bytes of `buf` (with the callback layer's retry, in
// place only while the block holds nothing else).
// Result: 1, or 0 (logged); 0 with the flash untouched for a table that is
// not usable (table_usable) or no bytes to write.
extern "C" int TNandBbm_WriteInfo(uint32_t addr, const NandBbmInfo* info, const void* buf, uint32_t len) {
  if (!table_usable(info) || !buf || len == 0) return 0;
  if ((addr & (info->BlockSize - 1)) == 0 && !CNandBbm_FlashEraseRegion(info->FlashId, addr, info->BlockSize)) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo,Erase Error,Addr=0x%x,BS=0x%x.", addr, info->BlockSize);
    return 0;
  }
  const WriteArgs call{info->FlashId, addr, buf, len, nullptr, 0, 0, nullptr};
  if (write_once_retried(WriteRoutine::kData, call, info->BlockSize, info->PageSize,
                         InPlaceRetry::kOnlyInEmptyBlock) != len) {
    KQHAL_BBM_LOG("NandBbmErr:WriteInfo Write Error,Addr=0x%x,Len=0x%xx.", addr, len);
    return 0;
  }
  return 1;
}

// Persists the table: new PageId and checksums, then the four copies, each
// padded with 0xFF to whole pages (at least one), those holding the newest
// stored table last and the last of them never erased (see above). Result:
// 1 when a copy holds the new table, else 0 (logged); the table in memory
// keeps its new PageId and contents either way. 0, with the table and the
// flash left alone, for a table that is not usable (table_usable).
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
  // The copy image, then room to read copies back.
  BbmBuffer buf(padded + total_len);
  if (!buf) {
    KQHAL_BBM_LOG("NandBbmErr:Update,malloc Error,PS=0x%x,Len=0x%x.", info->PageSize, padded);
    return 0;
  }
  uint8_t* scratch = buf.get() + padded;
  Holds holds[kCopies];
  const uint32_t newest = newest_stored(*info, scratch, holds);
  const bool holder[kCopies] = {holds[0] != Holds::kOther, holds[1] != Holds::kOther, holds[2] != Holds::kOther,
                                holds[3] != Holds::kOther};
  memset(buf.get(), 0xFF, padded);
  memcpy(buf.get(), info, total_len);
  const uint32_t save_start = TNandBbm_GetSaveRegionBegAddr(info);
  for (int pass = 0; pass < 2; ++pass) {
    const bool holders_pass = pass == 1;
    for (uint32_t k = 0; k < kCopies; ++k) {
      if (holder[k] != holders_pass) continue;
      // The last copy holding a table as new as the stored one stays.
      if (holders_pass && !another_holds_a_table(holds, k)) continue;
      // A cut here leaves this copy damaged and another whole: a holder
      // (first pass), or a copy of the new table or another holder (second
      // pass).
      const uint32_t addr = save_start + k * info->BlockSize;
      if (TNandBbm_WriteInfo(addr, info, buf.get(), padded)) {
        holds[k] = Holds::kNew;
        continue;
      }
      const uint32_t id = valid_page_id(*info, addr, scratch);
      holds[k] = id == info->PageId ? Holds::kNew : id && id == newest ? Holds::kNewestStored : Holds::kOther;
    }
  }
  for (Holds h : holds) {
    if (h == Holds::kNew) return 1;
  }
  KQHAL_BBM_LOG("NandBbmErr:Update");
  return 0;
}
