// Replacing a failed block: the free search, the reuse search, filling the
// spare and the table update.
//
// Power cuts. The table on flash decides, after a reboot, where a logical
// block lives, so a spare is named in it only once the spare holds every
// page the logical block holds: the spare is erased and filled (for a
// write: the pages in front of the write, the write, the pages behind it,
// copied from the failed block, which no step erases; managed_write.cpp),
// and only then are the entries changed and the new table written
// (table_store.cpp). A cut before a copy of the new table is complete
// leaves the previous table, which names the old block, holding every page
// written before the failed write; a cut after leaves the new one, which
// names a spare that holds them and the write.
//
// A replacement whose table cannot be stored fails as a whole: the entries
// in memory go back to the stored table (only PageId stays raised, see
// table_store.cpp), so no write is ever acknowledged against a table that
// exists only in memory, and the old block, which keeps its pages, stays
// the one named.
//
// Table changes: the entry that held the logical block (if any) becomes BAD,
// keeping its LBlk and Flag; the spare taken becomes REMAP with the
// operation code OR-ed into its Flag; BadBlkCnt grows when a logical block
// is remapped for the first time through the free search. A spare whose
// erase fails during the free search stays FREE; one whose fill fails
// becomes BAD and is not tried again in the same search. With no spare to
// take the entries that held the logical block stay as they are: marking
// its holder BAD would translate it back to the block that failed.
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

// The table as it was before the search: what it goes back to when the new
// one cannot be stored, and how the reuse search tells the spares this
// search retired (FREE before, BAD now) from those retired earlier.
class EntriesBefore {
 public:
  // A copy of `info` (through CNandBbm_Malloc; false when none could be had).
  explicit EntriesBefore(const NandBbmInfo& info) : len_(TNandBbm_GetInfoTotalLen(&info)), bytes_(len_) {
    if (bytes_) memcpy(bytes_.get(), &info, len_);
  }
  explicit operator bool() const { return static_cast<bool>(bytes_); }
  // Whether entry i of `info` was retired since the copy was taken.
  bool retired_now(const NandBbmInfo& info, uint32_t i) const {
    return info.ReMapBlk[i].State == BAD && table().ReMapBlk[i].State == FREE;
  }
  // Every entry and count back as before; PageId stays as it is now.
  void restore(NandBbmInfo& info) const {
    const uint32_t page_id = info.PageId;
    memcpy(&info, bytes_.get(), len_);
    info.PageId = page_id;
  }

 private:
  const NandBbmInfo& table() const { return *reinterpret_cast<const NandBbmInfo*>(bytes_.get()); }
  uint32_t len_;
  BbmBuffer bytes_;
};

bool erase_spare(const NandBbmInfo& info, uint32_t index) {
  return CNandBbm_FlashEraseRegion(info.FlashId, spare_address(info, index), info.BlockSize) != 0;
}

// Fills the erased spare `index`; one that does not take the fill is
// retired. False then.
bool fill_spare(NandBbmInfo& info, uint32_t index, const SpareFill& fill) {
  if (!fill.fill || fill.fill(fill.context, info, spare_address(info, index))) return true;
  info.ReMapBlk[index].State = BAD;
  return false;
}

// The first FREE spare that erases cleanly and takes the fill, or -1. Each
// spare erased is logged good before it is filled.
int free_search(const char* func, NandBbmInfo& info, uint8_t code, const SpareFill& fill) {
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != FREE) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk find a free block i=%d Flag=%x ...", static_cast<int>(i), code);
    if (!erase_spare(info, i)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk free block is good i=%d Flag=%x ...", static_cast<int>(i), code);
    if (fill_spare(info, i, fill)) return static_cast<int>(i);
  }
  return -1;
}

// The first BAD spare, other than the block that just failed and those this
// search retired, that erases cleanly and takes the fill, or -1.
int reuse_search(const char* func, NandBbmInfo& info, uint8_t code, uint32_t failed_block, const SpareFill& fill,
                 const EntriesBefore& before) {
  KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk Not have free block,try to use bad block ...Flag=%x", code);
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != BAD || spare_address(info, i) == failed_block || before.retired_now(info, i)) {
      continue;
    }
    if (!erase_spare(info, i)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk reuse bad block i=%d Flag=%x ...", static_cast<int>(i), code);
    if (fill_spare(info, i, fill)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

uint32_t replace_block(const char* func, NandBbmInfo& info, uint32_t addr, uint8_t code, const SpareFill& fill) {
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
  const EntriesBefore before(info);
  if (!before) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:DealBadBlk,malloc Error,Len=0x%x", TNandBbm_GetInfoTotalLen(&info));
    return kNoAddress;
  }
  bool through_free_search = true;
  int taken = info.ReMapBlkCnt ? free_search(func, info, code, fill) : -1;
  if (taken < 0) {
    through_free_search = false;
    taken = reuse_search(func, info, code, failed_block, fill, before);
    if (taken < 0) {
      // The old mapping stays: the block that failed is still the one named.
      // Spares retired by this search stay retired, in memory only.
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
  if (!TNandBbm_Update(&info)) {
    // A cut or a failure here leaves the stored table in force: back to it.
    before.restore(info);
    return kNoAddress;
  }
  return spare + (addr & block_mask);
}

}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Moves logical `addr` onto a spare of its region for operation `code` (1,
// 2, 4 or 8), erasing the spare just before, and writes the changed table.
// Result: the physical address now holding `addr`; 0xFFFFFFFF (-1) when no
// spare could be provided or no table copy could be written (the entries
// then go back to the stored table), also for a table that is not usable
// (table_usable), which is left alone.
extern "C" uint32_t TNandBbm_DealBadBlk(NandBbmInfo* info, uint32_t addr, uint8_t code) {
  if (!table_usable(info)) return kNoAddress;
  return replace_block(__func__, *info, addr, code, SpareFill{});
}
