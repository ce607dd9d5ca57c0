// Replacing a failed block: the free search, the reuse search, the front
// copy and the table update.
//
// Power cuts. The table on flash is what decides, after a reboot, where a
// logical block lives, so a spare is named in it only once the spare holds
// what the logical block held in front of the failed write: the spare is
// erased, the front of the old block copied onto it, and only then is the
// new table written (four copies, table_store.cpp). A cut before the update
// completes copy 0 leaves the previous table, which still names the old
// block, whose front pages are intact; a cut after it leaves the new table,
// which names a spare that already holds them. Either way the data written
// before the cut stays readable. (Copying after the update, the order the
// write loop would otherwise follow, leaves a window in which the stored
// table names a spare still erased.)
//
// Table changes: the entry that held the logical block (if any) becomes BAD,
// keeping its LBlk and Flag; the spare taken becomes REMAP with the
// operation code OR-ed into its Flag; BadBlkCnt grows when a logical block
// is remapped for the first time through the free search. A spare whose
// erase fails during the free search stays FREE; one whose front copy fails
// becomes BAD.
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/replacement.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

uint32_t spare_address(const NandBbmInfo& info, uint32_t index) {
  return TNandBbm_GetMapRegionBegAddr(&info) + index * info.BlockSize;
}

// Where the kernel keeps a block's bad-block marker: spare bytes 0-1 (byte
// 0 on 8-bit chips, both on 16-bit ones) of the block's first two pages.
constexpr uint32_t kMarkerPages = 2;
constexpr uint32_t kMarkerBytes = 2;

// The `kept` spare bytes of the page at `offset` (from its block's start)
// as a copy onto another block writes them: the marker bytes of the first
// two pages erased, everything else as read. The marker belongs to the
// physical block, not to its data: carried over from a block the kernel
// knows bad, it would make the good block that receives the copy look bad
// at the kernel's next scan, a spare lost with the data it now holds.
void copy_spare(uint32_t offset, uint32_t page_size, const uint8_t* from, uint8_t* to) {
  memcpy(to, from, kKeptSpare);
  if (offset < kMarkerPages * page_size) memset(to, 0xFF, kMarkerBytes);
}

// Writes the saved pages of `backup` to the start of block `dest`, each with
// its 16 spare bytes (the marker bytes erased, see copy_spare), skipping
// pages entirely 0xFF. False when a page could not be written.
bool copy_from_backup(const NandBbmInfo& info, const FrontBackup& backup, uint32_t dest) {
  static const uint8_t kErased[kKeptSpare] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (uint32_t done = 0, page = 0; done < backup.len; done += info.PageSize, ++page) {
    uint32_t piece = backup.len - done < info.PageSize ? backup.len - done : info.PageSize;
    const uint8_t* data = backup.data + done;
    uint8_t spare[kKeptSpare];
    copy_spare(done, info.PageSize, backup.spare ? backup.spare + page * kKeptSpare : kErased, spare);
    if (CNandBbm_IsDataEmpty(data, piece) && CNandBbm_IsDataEmpty(spare, kKeptSpare)) continue;
    if (!CNandBbm_WriteDataWithSpare(info.FlashId, dest + done, data, piece, spare, kKeptSpare, info.BlockSize,
                                     info.PageSize)) {
      return false;
    }
  }
  return true;
}

bool copy_front(NandBbmInfo& info, const FrontCopy& copy, uint32_t dest) {
  if (copy.len == 0) return true;
  if (copy.backup && copy.backup->data && copy.backup->len == copy.len) {
    return copy_from_backup(info, *copy.backup, dest);
  }
  return TNandBbm_FlashCopyBlock(&info, copy.src, dest, copy.len) != 0;
}

// Erases spare `index` and puts the front copy on it. False when either
// fails (a failed copy is reported and retires the spare).
bool prepare_spare(NandBbmInfo& info, uint32_t index, const FrontCopy& copy) {
  const uint32_t spare = spare_address(info, index);
  if (!CNandBbm_FlashEraseRegion(info.FlashId, spare, info.BlockSize)) return false;
  if (copy_front(info, copy, spare)) return true;
  if (copy.report) copy.report(copy.func, copy.id, copy.src, spare, copy.len);
  info.ReMapBlk[index].State = BAD;
  return false;
}

// The first FREE spare that erases cleanly (and takes the copy), or -1.
int free_search(const char* func, NandBbmInfo& info, uint8_t code, const FrontCopy& copy) {
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != FREE) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk find a free block i=%d Flag=%x ...", static_cast<int>(i), code);
    if (!prepare_spare(info, i, copy)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk free block is good i=%d Flag=%x ...", static_cast<int>(i), code);
    return static_cast<int>(i);
  }
  return -1;
}

// The first BAD spare, other than the block that just failed, that erases
// cleanly (and takes the copy), or -1.
int reuse_search(const char* func, NandBbmInfo& info, uint8_t code, uint32_t failed_block, const FrontCopy& copy) {
  KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk Not have free block,try to use bad block ...Flag=%x", code);
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != BAD || spare_address(info, i) == failed_block) continue;
    if (!prepare_spare(info, i, copy)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk reuse bad block i=%d Flag=%x ...", static_cast<int>(i), code);
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

uint32_t replace_block(const char* func, NandBbmInfo& info, uint32_t addr, uint8_t code, const FrontCopy& copy) {
  const uint32_t block_mask = info.BlockSize - 1;
  const uint32_t failed_block = TNandBbm_GetPhyAddr(&info, addr) & ~block_mask;
  const uint16_t lblk = static_cast<uint16_t>(addr / info.BlockSize);
  // The entry holding the logical block now, retired once a spare is taken.
  int holder = -1;
  if (info.BadBlkCnt != 0) {
    for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
      if (info.ReMapBlk[i].State == REMAP && info.ReMapBlk[i].LBlk == lblk) {
        holder = static_cast<int>(i);
        break;
      }
    }
  }
  bool through_free_search = true;
  int taken = info.ReMapBlkCnt ? free_search(func, info, code, copy) : -1;
  if (taken < 0) {
    through_free_search = false;
    taken = reuse_search(func, info, code, failed_block, copy);
    if (taken < 0) {
      // The old mapping stays: the block that failed is still the one named.
      return kNoAddress;
    }
  }
  if (holder >= 0) info.ReMapBlk[holder].State = BAD;
  NandBbmReMapBlk& entry = info.ReMapBlk[taken];
  entry.State = REMAP;
  entry.Flag |= code;
  entry.LBlk = lblk;
  if (through_free_search && holder < 0) ++info.BadBlkCnt;
  const uint32_t spare = spare_address(info, static_cast<uint32_t>(taken));
  KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk,i=%d,BadBlkCnt=%d,RemapBlkCnt=%d,LBlkAddr=0x%x,PBlkAddr=0x%x", taken,
                   info.BadBlkCnt, info.ReMapBlkCnt, addr & ~block_mask, spare);
  if (!TNandBbm_Update(&info)) return kNoAddress;
  return spare + (addr & block_mask);
}

bool restore_front(const NandBbmInfo& info, const FrontBackup& backup, uint32_t block) {
  return CNandBbm_FlashEraseRegion(info.FlashId, block, info.BlockSize) && copy_from_backup(info, backup, block);
}

}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Moves logical `addr` onto a spare of its region for operation `code` (1,
// 2, 4 or 8), erasing the spare just before, and writes the changed table.
// Result: the physical address now holding `addr`; 0xFFFFFFFF (-1) when no
// spare could be provided or no table copy could be written (the changes
// then stay in memory), also for a table that is not usable
// (table_usable), which is left alone.
extern "C" uint32_t TNandBbm_DealBadBlk(NandBbmInfo* info, uint32_t addr, uint8_t code) {
  if (!table_usable(info)) return kNoAddress;
  return replace_block(__func__, *info, addr, code, FrontCopy{});
}

// Copies the first `len` bytes of block `src` to block `dest`, page by
// page, each page with its first 16 spare bytes (with the callback layer's
// retry), the bad-block marker bytes of the first two pages written erased
// (copy_spare); pages entirely 0xFF in both are skipped. Result: 1, or 0 when a
// page could not be written; 0 with nothing copied for a table that is not
// usable or whose pages exceed the copy buffer.
extern "C" int TNandBbm_FlashCopyBlock(const NandBbmInfo* info, uint32_t src, uint32_t dest, uint32_t len) {
  if (!table_usable(info) || info->PageSize > kCopyBuffer) return 0;
  uint8_t page[kCopyBuffer];
  uint8_t read_spare[kKeptSpare], spare[kKeptSpare];
  const uint32_t page_size = info->PageSize;
  for (uint32_t done = 0; done < len;) {
    uint32_t piece = len - done < page_size ? len - done : page_size;
    memset(page, 0, piece);
    CNandBbm_FlashReadData(info->FlashId, src + done, page, piece, page_size);
    memset(read_spare, 0, sizeof read_spare);
    CNandBbm_FlashReadSpareData(info->FlashId, src + done, read_spare, sizeof read_spare);
    copy_spare(done, page_size, read_spare, spare);
    if (!CNandBbm_IsDataEmpty(page, piece) || !CNandBbm_IsDataEmpty(spare, sizeof spare)) {
      if (!CNandBbm_WriteDataWithSpare(info->FlashId, dest + done, page, piece, spare, sizeof spare,
                                       info->BlockSize, page_size)) {
        return 0;
      }
    }
    done += piece;
  }
  return 1;
}
