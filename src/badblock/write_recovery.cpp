// The callback layer's three write routines and their single recovery.
//
// A write that fails once is retried once, after saving the part of the
// block in front of the write address, erasing the block and writing that
// part back:
//
//   first write ok  -> done (nothing allocated)
//   else            -> save [block start, address) with the first 16 spare
//                      bytes of each page, erase the block, restore every
//                      saved page that is not entirely 0xFF, write again
//
// Whatever lay behind the written range in that block is lost by the erase,
// and only 16 spare bytes of each saved page survive. When a restore write
// fails, the saved pages exist only in memory: under a KeepFrontBackup (the
// table layer's write loops) they are handed over, and the table layer puts
// them on the block that replaces this one, where it would otherwise copy
// them from a block that is now erased. A power cut between the erase and
// the end of the restore still loses them. Further recovery, replacing the
// block, is the table layer's.
//
// The routines differ only in the callback used for both attempts, how
// success is recognised and their messages: one table row each.
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

FrontBackup* g_keep = nullptr;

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
  // The length the messages print.
  uint32_t (*logged_len)(const WriteArgs&);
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
    [](const WriteArgs& c) { return c.len; },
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
    [](const WriteArgs& c) { return c.len; },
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
    [](const WriteArgs& c) { return item_total(c.count, c.items); },
};

// Writes the saved pages back in address order, skipping those entirely
// 0xFF in data and spare. False at the first restore write that fails.
bool restore(const char* func, const WriteArgs& call, uint32_t block_start, const uint8_t* data,
             const uint8_t* spare, uint32_t pages, uint32_t page_size) {
  for (uint32_t i = 0; i < pages; ++i) {
    const uint8_t* page = data + size_t{i} * page_size;
    const uint8_t* page_spare = spare + size_t{i} * kKeptSpare;
    if (CNandBbm_IsDataEmpty(page, page_size) && CNandBbm_IsDataEmpty(page_spare, kKeptSpare)) continue;
    // The table may lack this slot even when the routine's own slot is set.
    if (!callbacks().write_with_spare) {
      KQHAL_BBM_LOG_AS(func, "write_with_spare = NULL");
      return false;
    }
    if (!callbacks().write_with_spare(call.id, block_start + i * page_size, page, page_size, page_spare,
                                      kKeptSpare)) {
      return false;
    }
  }
  return true;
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
  const uint32_t len = r.logged_len(call);
  const uint32_t block_start = call.addr & ~(block_size - 1);
  const uint32_t baked = call.addr - block_start;
  const uint32_t detail = r.detail_is_spare_len ? call.spare_len : baked;
  KQHAL_BBM_LOG_AS(func, r.first_error, call.addr, len, detail);

  const uint32_t pages = page_size ? baked / page_size : 0;
  BbmBuffer saved_data(baked);
  BbmBuffer saved_spare(pages * kKeptSpare);
  if (baked) {
    if (!saved_data || (pages && !saved_spare)) {
      KQHAL_BBM_LOG_AS(func, r.malloc_error, call.addr, len, baked, pages * kKeptSpare);
      return 0;
    }
    memset(saved_data.get(), 0xFF, baked);
    memset(saved_spare.get(), 0xFF, pages * kKeptSpare);
    CNandBbm_FlashReadData(call.id, block_start, saved_data.get(), baked, page_size);
    for (uint32_t i = 0; i < pages; ++i) {
      CNandBbm_FlashReadSpareData(call.id, block_start + i * page_size, saved_spare.get() + i * kKeptSpare,
                                  kKeptSpare);
    }
  }
  if (!CNandBbm_FlashEraseRegion(call.id, block_start, block_size)) {
    KQHAL_BBM_LOG_AS(func, r.erase_error, call.addr, len, detail);
    return 0;
  }
  KQHAL_BBM_LOG_AS(func, r.erase_done, call.addr, len, baked);
  if (baked && !restore(func, call, block_start, saved_data.get(), saved_spare.get(), pages, page_size)) {
    if (g_keep) {
      g_keep->clear();
      g_keep->data = saved_data.release();
      g_keep->spare = saved_spare.release();
      g_keep->len = baked;
      ++g_keep->handovers;
    }
    return 0;
  }
  if (uint32_t done = r.attempt(call)) return done;
  KQHAL_BBM_LOG_AS(func, r.rewrite_error, call.addr, len, detail);
  return 0;
}

}  // namespace

KeepFrontBackup::KeepFrontBackup(FrontBackup& backup) : previous_(g_keep) { g_keep = &backup; }
KeepFrontBackup::~KeepFrontBackup() { g_keep = previous_; }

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
