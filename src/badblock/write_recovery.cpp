// The callback layer's three write routines and their single recovery.
//
// A write that fails once is retried once, in place. The retry saves every
// page of the block outside the written range (data and the first 16 spare
// bytes of each), erases the block and programs it again in ascending page
// order, as NAND blocks are programmed:
//
//   first write ok  -> done (nothing allocated)
//   else            -> save the pages in front of the write and behind it,
//                      erase the block, put back the pages in front, write
//                      again, put back the pages behind (also when that
//                      write failed); saved pages entirely 0xFF are skipped
//
// So the block holds everything but the written range again, and only 16
// spare bytes of each saved page survive. A power cut between the erase and
// the end of the restores loses the saved pages, and so does a block whose
// programs keep failing: the exported routines take that risk, as they have
// no other block to go to. The manager's own writes (write_recovery.h) do
// not: they retry in place only in a block that holds no programmed page
// outside the write (a page counts as programmed when its data or its first
// 16 spare bytes are not all 0xFF), where the erase loses nothing; in any
// other block the write fails at once and the table layer moves the block,
// left as it is, onto a spare.
//
// The routines differ only in the callback used for both attempts, how
// success is recognised, the calls they refuse and their messages: one
// table row each.
#include <string.h>

#include "badblock/block_backup.h"
#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "badblock/write_recovery.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// What one routine does and says. Messages take (address, length, detail):
// `detail` is the spare length where the routine prints "Len=%d-%d", else
// BakedLen; the erase-done message always takes BakedLen, the allocation
// message (address, length, BakedLen, spare backup size).
struct Routine {
  const char* name;  // the exported routine, for the messages' location
  const char* empty_slot;
  const char* first_error;
  const char* malloc_error;
  const char* erase_error;
  const char* erase_done;
  const char* rewrite_error;
  bool detail_is_spare_len;
  bool (*slot_present)();
  // True for a call that cannot succeed, refused before the flash is touched.
  bool (*refuses)(const WriteArgs&);
  // The success result of one attempt, or 0.
  uint32_t (*attempt)(const WriteArgs&);
};

const Routine kWriteData = {
    "CNandBbm_FlashWriteData",
    "CNandBbm:FlashWriteData,write = NULL",
    "CNandBbm:FlashWriteData,First Write Error,StartDeviceAddr=0x%x,Len=%d",
    "CNandBbm:FlashWriteData,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:FlashWriteData,ReErase Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteData,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteData,ReWrite Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    false,
    [] { return callbacks().write != nullptr; },
    [](const WriteArgs& c) { return !c.data && c.len != 0; },
    [](const WriteArgs& c) -> uint32_t {
      return callbacks().write(c.id, c.addr, c.data, c.len) == c.len ? c.len : 0;
    },
};

const Routine kWriteWithSpare = {
    "CNandBbm_WriteDataWithSpare",
    "write_with_spare = NULL",
    "CNandBbm:WriteDataWithSpare,First Write Error,StartDeviceAddr=0x%x,Len=%d-%d",
    "CNandBbm:WriteDataWithSpare,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:WriteDataWithSpare,ReErase Err,StartDeviceAddr=0x%x,Len=%d-%d",
    "CNandBbm:WriteDataWithSpare,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:WriteDataWithSpare,ReWrite Err,StartDeviceAddr=0x%x,Len=%d-%d",
    true,
    [] { return callbacks().write_with_spare != nullptr; },
    [](const WriteArgs& c) { return !c.data && !c.spare; },
    [](const WriteArgs& c) -> uint32_t {
      return callbacks().write_with_spare(c.id, c.addr, c.data, c.len, c.spare, c.spare_len) ? 1 : 0;
    },
};

const Routine kWriteItems = {
    "CNandBbm_FlashWriteItems",
    "CNandBbm:FlashWriteItems,write_items = NULL",
    "CNandBbm:FlashWriteItems,First Write Error,StartDeviceAddr=0x%x,Len=%d",
    "CNandBbm:FlashWriteItems,malloc Err,StartDeviceAddr=0x%x,Len=%d-%d-%d",
    "CNandBbm:FlashWriteItems,ReErase Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteItems,Write Error,ReErase OK, ReWrite...StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    "CNandBbm:FlashWriteItems,ReWrite Err,StartDeviceAddr=0x%x,Len=%d,BakedLen=%d",
    false,
    [] { return callbacks().write_items != nullptr; },
    [](const WriteArgs& c) { return c.count != 0 && !c.items; },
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

// The shared algorithm; messages are located in the exported routine `r`
// names. Result: the routine's success result, or 0.
uint32_t write_with_recovery(const Routine& r, const WriteArgs& call, uint32_t block_size, uint32_t page_size,
                             InPlaceRetry retry) {
  const char* func = r.name;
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
  if (retry == InPlaceRetry::kOnlyInEmptyBlock) {
    // Only a block holding nothing outside the write is erased below (there
    // is nothing to save or put back); any other stays as it is, and the
    // write fails here.
    const PagesOutside held = pages_held_outside(call.id, block_start, span, block_size, page_size);
    if (held == PagesOutside::kUnknown) {
      KQHAL_BBM_LOG_AS(func, r.malloc_error, call.addr, len, baked, kKeptSpare);
      return 0;
    }
    if (held == PagesOutside::kHeld) return 0;
  } else {
    if (!saved.allocate(span, block_size, page_size)) {
      KQHAL_BBM_LOG_AS(func, r.malloc_error, call.addr, len, baked,
                       pages_outside(span, block_size, page_size) * kKeptSpare);
      return 0;
    }
    saved.read(call.id, block_start);
  }
  if (!CNandBbm_FlashEraseRegion(call.id, block_start, block_size)) {
    KQHAL_BBM_LOG_AS(func, r.erase_error, call.addr, len, detail);
    return 0;
  }
  KQHAL_BBM_LOG_AS(func, r.erase_done, call.addr, len, baked);
  // A failed restore in front ends the retry without a message or a rewrite.
  if (!restore(func, call, block_start, saved, 0, saved.front_pages())) return 0;
  const uint32_t done = r.attempt(call);
  if (!done) KQHAL_BBM_LOG_AS(func, r.rewrite_error, call.addr, len, detail);
  const bool behind = restore(func, call, block_start, saved, saved.front_pages(), saved.pages());
  if (!done || !behind) return 0;
  return done;
}

// The row of `routine`.
const Routine& routine_of(WriteRoutine routine) {
  switch (routine) {
    case WriteRoutine::kWithSpare:
      return kWriteWithSpare;
    case WriteRoutine::kItems:
      return kWriteItems;
    default:
      return kWriteData;
  }
}

}  // namespace

uint32_t write_once_retried(WriteRoutine routine, const WriteArgs& call, uint32_t block_size, uint32_t page_size,
                            InPlaceRetry retry) {
  const Routine& r = routine_of(routine);
  if (!sizes_valid(block_size, page_size) || r.refuses(call)) return 0;
  return write_with_recovery(r, call, block_size, page_size, retry);
}

}  // namespace kqhal::bbm

using kqhal::bbm::InPlaceRetry;
using kqhal::bbm::WriteArgs;
using kqhal::bbm::WriteRoutine;
using kqhal::bbm::write_once_retried;

// Writes `len` bytes with `write`, with one erase-restore-rewrite retry.
// Result: len, or 0 (messages for every step that failed). Refused with 0
// before the flash is touched: block and page sizes that are not powers of
// two (the page within the block), which the retry masks with, and a write
// that cannot succeed (no data), whose retry would erase the block for
// nothing.
extern "C" uint32_t CNandBbm_FlashWriteData(int id, uint32_t addr, const void* data, uint32_t len,
                                            uint32_t block_size, uint32_t page_size) {
  WriteArgs call{id, addr, data, len, nullptr, 0, 0, nullptr};
  return write_once_retried(WriteRoutine::kData, call, block_size, page_size, InPlaceRetry::kAlways);
}

// Writes a page with spare bytes with `write_with_spare`, with the same
// retry. Result: 1, or 0 (refused as above: bad sizes, or neither data nor
// spare bytes).
extern "C" int CNandBbm_WriteDataWithSpare(int id, uint32_t addr, const void* data, uint32_t len,
                                           const void* spare, uint32_t spare_len, uint32_t block_size,
                                           uint32_t page_size) {
  WriteArgs call{id, addr, data, len, spare, spare_len, 0, nullptr};
  return write_once_retried(WriteRoutine::kWithSpare, call, block_size, page_size, InPlaceRetry::kAlways) ? 1 : 0;
}

// Writes an item list with `write_items`, with the same retry. Result: the
// sum of the item lengths, or 0 (refused as above: bad sizes, or a count
// without a list).
extern "C" uint32_t CNandBbm_FlashWriteItems(int id, uint32_t addr, uint32_t count, const NandBbmItem* items,
                                             uint32_t block_size, uint32_t page_size) {
  WriteArgs call{id, addr, nullptr, 0, nullptr, 0, count, items};
  return write_once_retried(WriteRoutine::kItems, call, block_size, page_size, InPlaceRetry::kAlways);
}
