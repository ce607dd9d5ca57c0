// The callback layer's three write routines and their single recovery.
//
// A write that fails once is retried once. The retry saves every page of
// the block outside the written range (data and the first 16 spare bytes of
// each), erases the block and programs it again in ascending page order, as
// NAND blocks are programmed:
//
//   first write ok  -> done (nothing allocated)
//   else            -> save the pages in front of the write and behind it,
//                      erase the block, put back the pages in front, write
//                      again, put back the pages behind (also when that
//                      write failed); saved pages entirely 0xFF are skipped
//
// So the block holds everything but the written range again before any
// replacement begins, and only 16 spare bytes of each saved page survive.
// Once the erase was tried, a failure leaves the saved pages as the one
// sure copy of what the block held: under a KeepBlockBackup (the table
// layer's write loops) they are handed over, and the table layer puts them
// on the block that replaces this one (block_backup.h). A power cut between
// the erase and the end of the restores still loses them: that window is
// the design of the retry. Further recovery, replacing the block, is the
// table layer's.
//
// The routines differ only in the callback used for both attempts, how
// success is recognised and their messages: one table row each.
#include <string.h>

#include "badblock/block_backup.h"
#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// What one routine does and says. Messages take (address, length, detail):
// `detail` is the spare length where the routine prints "Len=%d-%d", else
// BakedLen; the erase-done message always takes BakedLen, the allocation
// message (address, length, BakedLen, spare backup size).
struct Routine {
  const char* empty_slot;
  const char* first_error;
  const char* malloc_error;
  const char* erase_error;
  const char* erase_done;
  const char* rewrite_error;
  bool detail_is_spare_len;
  bool (*slot_present)();
  // The success result of one attempt, or 0.
  uint32_t (*attempt)(const WriteArgs&);
};

const Routine kWriteData = {
    "CNandBbm:FlashWriteData,write = NULL",
    "CNandBbm:FlashWriteData,First Write Error,StartDeviceAddr=0x%x,Len=%d",
    "CNandBbm:FlashWriteData,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:FlashWriteData,ReErase Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteData,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteData,ReWrite Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    false,
    [] { return callbacks().write != nullptr; },
    [](const WriteArgs& c) -> uint32_t {
      return callbacks().write(c.id, c.addr, c.data, c.len) == c.len ? c.len : 0;
    },
};

const Routine kWriteWithSpare = {
    "write_with_spare = NULL",
    "CNandBbm:WriteDataWithSpare,First Write Error,StartDeviceAddr=0x%x,Len=%d-%d",
    "CNandBbm:WriteDataWithSpare,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:WriteDataWithSpare,ReErase Err,StartDeviceAddr=0x%x,Len=%d-%d",
    "CNandBbm:WriteDataWithSpare,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:WriteDataWithSpare,ReWrite Err,StartDeviceAddr=0x%x,Len=%d-%d",
    true,
    [] { return callbacks().write_with_spare != nullptr; },
    [](const WriteArgs& c) -> uint32_t {
      return callbacks().write_with_spare(c.id, c.addr, c.data, c.len, c.spare, c.spare_len) ? 1 : 0;
    },
};

const Routine kWriteItems = {
    "CNandBbm:FlashWriteItems,write_items = NULL",
    "CNandBbm:FlashWriteItems,First Write Error,StartDeviceAddr=0x%x,Len=%d",
    "CNandBbm:FlashWriteItems,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:FlashWriteItems,ReErase Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteItems,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteItems,ReWrite Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    false,
    [] { return callbacks().write_items != nullptr; },
    [](const WriteArgs& c) -> uint32_t {
      uint32_t total = item_total(c.count, c.items);
      return callbacks().write_items(c.id, c.addr, c.count, c.items) == total ? total : 0;
    },
};

// Writes saved pages [first, end) of `saved` back to the block at
// `block_start` in address order, skipping those entirely 0xFF in data and
// spare. False at the first restore write that fails.
bool restore(const char* func, const WriteArgs& call, uint32_t block_start, const BlockBackup& saved,
             uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; ++i) {
    if (CNandBbm_IsDataEmpty(saved.data(i), saved.page_size()) && CNandBbm_IsDataEmpty(saved.spare(i), kKeptSpare)) {
      continue;
    }
    // The table may lack this slot even when the routine's own slot is set.
    if (!callbacks().write_with_spare) {
      KQHAL_BBM_LOG_AS(func, "write_with_spare = NULL");
      return false;
    }
    if (!callbacks().write_with_spare(call.id, block_start + saved.offset(i), saved.data(i), saved.page_size(),
                                      saved.spare(i), kKeptSpare)) {
      return false;
    }
  }
  return true;
}

// A retry that failed after trying the erase: its saved pages go to the
// table layer when it asked for them. Result: 0.
uint32_t hand_over(BlockBackup& saved) {
  if (BlockBackup* kept = kept_backup()) {
    kept->take(saved);
    ++kept->handovers;
  }
  return 0;
}

// The shared algorithm; `func` is the exported routine's name for the
// messages. Result: the routine's success result, or 0.
uint32_t write_with_recovery(const Routine& r, const char* func, const WriteArgs& call, uint32_t block_size,
                             uint32_t page_size) {
  if (!r.slot_present()) {
    KQHAL_BBM_LOG_AS(func, "%s", r.empty_slot);
    return 0;
  }
  if (uint32_t done = r.attempt(call)) return done;
  const uint32_t len = write_length(call);
  const uint32_t block_start = call.addr & ~(block_size - 1);
  const uint32_t baked = call.addr - block_start;
  const uint32_t detail = r.detail_is_spare_len ? call.spare_len : baked;
  KQHAL_BBM_LOG_AS(func, r.first_error, call.addr, len, detail);

  const WriteSpan span = span_of(call.addr, len, block_size, page_size);
  BlockBackup saved;
  if (!saved.allocate(span, block_size, page_size)) {
    KQHAL_BBM_LOG_AS(func, r.malloc_error, call.addr, len, baked,
                     pages_outside(span, block_size, page_size) * kKeptSpare);
    return 0;
  }
  saved.read(call.id, block_start);
  if (!CNandBbm_FlashEraseRegion(call.id, block_start, block_size)) {
    KQHAL_BBM_LOG_AS(func, r.erase_error, call.addr, len, detail);
    return hand_over(saved);
  }
  KQHAL_BBM_LOG_AS(func, r.erase_done, call.addr, len, baked);
  // A failed restore in front ends the retry without a message or a rewrite.
  if (!restore(func, call, block_start, saved, 0, saved.front_pages())) return hand_over(saved);
  const uint32_t done = r.attempt(call);
  if (!done) KQHAL_BBM_LOG_AS(func, r.rewrite_error, call.addr, len, detail);
  const bool behind = restore(func, call, block_start, saved, saved.front_pages(), saved.pages());
  if (!done || !behind) return hand_over(saved);
  return done;
}

}  // namespace

}  // namespace kqhal::bbm

using kqhal::bbm::WriteArgs;
using kqhal::bbm::write_with_recovery;

// Writes `len` bytes with `write`, with one erase-restore-rewrite retry.
// Result: len, or 0 (messages for every step that failed). Refused with 0
// before the flash is touched: block and page sizes that are not powers of
// two (the page within the block), which the retry masks with, and a write
// that cannot succeed (no data), whose retry would erase the block for
// nothing.
extern "C" uint32_t CNandBbm_FlashWriteData(int id, uint32_t addr, const void* data, uint32_t len,
                                            uint32_t block_size, uint32_t page_size) {
  if (!kqhal::bbm::sizes_valid(block_size, page_size) || (!data && len != 0)) return 0;
  WriteArgs call{id, addr, data, len, nullptr, 0, 0, nullptr};
  return write_with_recovery(kqhal::bbm::kWriteData, __func__, call, block_size, page_size);
}

// Writes a page with spare bytes with `write_with_spare`, with the same
// retry. Result: 1, or 0 (refused as above: bad sizes, or neither data nor
// spare bytes).
extern "C" int CNandBbm_WriteDataWithSpare(int id, uint32_t addr, const void* data, uint32_t len,
                                           const void* spare, uint32_t spare_len, uint32_t block_size,
                                           uint32_t page_size) {
  if (!kqhal::bbm::sizes_valid(block_size, page_size) || (!data && !spare)) return 0;
  WriteArgs call{id, addr, data, len, spare, spare_len, 0, nullptr};
  return write_with_recovery(kqhal::bbm::kWriteWithSpare, __func__, call, block_size, page_size) ? 1 : 0;
}

// Writes an item list with `write_items`, with the same retry. Result: the
// sum of the item lengths, or 0 (refused as above: bad sizes, or a count
// without a list).
extern "C" uint32_t CNandBbm_FlashWriteItems(int id, uint32_t addr, uint32_t count, const NandBbmItem* items,
                                             uint32_t block_size, uint32_t page_size) {
  if (!kqhal::bbm::sizes_valid(block_size, page_size) || (count != 0 && !items)) return 0;
  WriteArgs call{id, addr, nullptr, 0, nullptr, 0, count, items};
  return write_with_recovery(kqhal::bbm::kWriteItems, __func__, call, block_size, page_size);
}
