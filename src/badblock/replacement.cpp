// Replacing a failed block: the free search, the reuse search, filling the
// spare and the table update.
//
// Power cuts. The table on flash decides, after a reboot, where a logical
// block lives, so a spare is named in it only once the spare holds every
// page the logical block holds: the spare is erased and filled (for a
// write: the pages in front of the write, the write, the pages behind it;
// managed_write.cpp), and only then are the entries changed and the new
// table written (table_store.cpp). A cut before a copy of the new table is
// complete leaves the previous table, which names the old block, holding
// every page written before the failed write (unless the callback layer's
// retry erased it and could not put them back, its own window); a cut after
// leaves the new one, which names a spare that holds them and the write.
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

#include "badblock/region_geometry.h"
#include "badblock/replacement.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

uint32_t spare_address(const NandBbmInfo& info, uint32_t index) {
  return TNandBbm_GetMapRegionBegAddr(&info) + index * info.BlockSize;
}

// The spares one search retired, so that its reuse search passes over
// them. Tracks the first kTracked entries: every region registration
// accepts has fewer (its logical blocks fit 16 bits, its spares are 3 % of
// its blocks); in a table built by hand with more, a spare past them may
// be tried twice in one search.
class RetiredSpares {
 public:
  void add(uint32_t i) {
    if (i < kTracked) bits_[i / 8] = static_cast<uint8_t>(bits_[i / 8] | (1u << (i % 8)));
  }
  bool has(uint32_t i) const { return i < kTracked && (bits_[i / 8] >> (i % 8)) & 1u; }

 private:
  static constexpr uint32_t kTracked = 2048;
  uint8_t bits_[kTracked / 8] = {};
};

bool erase_spare(const NandBbmInfo& info, uint32_t index) {
  return CNandBbm_FlashEraseRegion(info.FlashId, spare_address(info, index), info.BlockSize) != 0;
}

// Fills the erased spare `index`; one that does not take the fill is
// retired. False then.
bool fill_spare(NandBbmInfo& info, uint32_t index, const SpareFill& fill, RetiredSpares& retired) {
  if (!fill.fill || fill.fill(fill.context, info, spare_address(info, index))) return true;
  info.ReMapBlk[index].State = BAD;
  retired.add(index);
  return false;
}

// The first FREE spare that erases cleanly and takes the fill, or -1. Each
// spare erased is logged good before it is filled.
int free_search(const char* func, NandBbmInfo& info, uint8_t code, const SpareFill& fill, RetiredSpares& retired) {
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != FREE) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk find a free block i=%d Flag=%x ...", static_cast<int>(i), code);
    if (!erase_spare(info, i)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk free block is good i=%d Flag=%x ...", static_cast<int>(i), code);
    if (fill_spare(info, i, fill, retired)) return static_cast<int>(i);
  }
  return -1;
}

// The first BAD spare, other than the block that just failed and those this
// search retired, that erases cleanly and takes the fill, or -1.
int reuse_search(const char* func, NandBbmInfo& info, uint8_t code, uint32_t failed_block, const SpareFill& fill,
                 RetiredSpares& retired) {
  KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk Not have free block,try to use bad block ...Flag=%x", code);
  for (uint32_t i = 0; i < info.ReMapBlkCnt; ++i) {
    if (info.ReMapBlk[i].State != BAD || spare_address(info, i) == failed_block || retired.has(i)) continue;
    if (!erase_spare(info, i)) continue;
    KQHAL_BBM_LOG_AS(func, "NandBbm:DealBadBlk reuse bad block i=%d Flag=%x ...", static_cast<int>(i), code);
    if (fill_spare(info, i, fill, retired)) return static_cast<int>(i);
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
  RetiredSpares retired;
  bool through_free_search = true;
  int taken = info.ReMapBlkCnt ? free_search(func, info, code, fill, retired) : -1;
  if (taken < 0) {
    through_free_search = false;
    taken = reuse_search(func, info, code, failed_block, fill, retired);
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
  return replace_block(__func__, *info, addr, code, SpareFill{});
}
