// Managed writes and erases with block replacement.
//
// Every write is first tried at the block that holds the logical address
// now, with the callback layer's single retry, which keeps every page of
// the block outside the write. When that fails the logical block moves onto
// a spare (replacement.cpp), filled in ascending page order before the
// table that names it is written: the pages in front of the write, the
// write itself, the pages behind it. Those pages come from the failed block
// or, when the retry tried to erase it, from the pages the retry saved
// (block_backup.h). A spare that does not take the fill is retired and the
// next one tried, all in one search, so a device whose writes keep failing
// ends with 0 after one chance per spare. A write that fails for good after
// its retry erased the block puts the saved pages back on it (erase, then
// the pages), so that data written before is not lost with it.
//
// The three writes differ only in the callback-layer routine, the success
// test, the operation code and their messages: one table row each.
#include "badblock/block_backup.h"
#include "badblock/callback_table.h"
#include "badblock/page_copy.h"
#include "badblock/region_geometry.h"
#include "badblock/replacement.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// Messages take the request and, where they show it, the physical address.
struct WriteLoop {
  uint8_t code;
  // The callback-layer routine's result at `phys` when it succeeded, else 0.
  uint32_t (*attempt)(const NandBbmInfo&, const WriteArgs&, uint32_t phys);
  void (*failed)(const char* func, const WriteArgs&, uint32_t phys);
  void (*no_replacement)(const char* func, const WriteArgs&);
  void (*copy_failed)(const char* func, int id, uint32_t src, uint32_t dest, uint32_t len);
};

void block_copy_failed(const char* func, int id, uint32_t src, uint32_t dest, uint32_t len) {
  KQHAL_BBM_LOG_AS(func, "NandBbmErr:FlashWriteBlock FlashCopyBlock Error,Id=%d,Src=0x%x,Dest=0x%x,Offset=0x%x", id,
                   src, dest, len);
}

const WriteLoop kBlockWriteLoop = {
    kBlockWrite,
    [](const NandBbmInfo& info, const WriteArgs& r, uint32_t phys) -> uint32_t {
      return CNandBbm_FlashWriteData(r.id, phys, r.data, r.len, info.BlockSize, info.PageSize) == r.len ? r.len : 0;
    },
    [](const char* func, const WriteArgs& r, uint32_t phys) {
      KQHAL_BBM_LOG_AS(func, "NandBbm:FlashWriteBlock Err,Id=%d,Addr=0x%x->0x%x,Len=0x%x", r.id, r.addr, phys, r.len);
    },
    [](const char* func, const WriteArgs& r) {
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:FlashWriteBlock DealBadBlk Error,Id=%d,Addr=0x%x,Len=0x%x", r.id, r.addr,
                       r.len);
    },
    block_copy_failed,
};

const WriteLoop kSpareWriteLoop = {
    kPageWithSpare,
    [](const NandBbmInfo& info, const WriteArgs& r, uint32_t phys) -> uint32_t {
      return CNandBbm_WriteDataWithSpare(r.id, phys, r.data, r.len, r.spare, r.spare_len, info.BlockSize,
                                         info.PageSize)
                 ? 1
                 : 0;
    },
    [](const char* func, const WriteArgs& r, uint32_t phys) {
      KQHAL_BBM_LOG_AS(func, "NandBbm:WriteDataWithSpare Err,Id=%d,Addr=0x%x->0x%x,Len=0x%x-0x%x", r.id, r.addr, phys,
                       r.len, r.spare_len);
    },
    [](const char* func, const WriteArgs& r) {
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:WriteDataWithSpare DealBadBlk Error,Id=%d,Addr=0x%x,Len=0x%x-0x%x", r.id,
                       r.addr, r.len, r.spare_len);
    },
    block_copy_failed,
};

const WriteLoop kItemWriteLoop = {
    kItemWrite,
    [](const NandBbmInfo& info, const WriteArgs& r, uint32_t phys) -> uint32_t {
      uint32_t total = item_total(r.count, r.items);
      uint32_t got = CNandBbm_FlashWriteItems(info.FlashId, phys, r.count, r.items, info.BlockSize, info.PageSize);
      return got == total ? total : 0;
    },
    [](const char* func, const WriteArgs& r, uint32_t phys) {
      KQHAL_BBM_LOG_AS(func, "NandBbm:FlashWriteItemData Err,Addr=0x%x->0x%x,Len=0x%x", r.addr, phys,
                       item_total(r.count, r.items));
    },
    [](const char* func, const WriteArgs& r) {
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:FlashWriteItemData DealBadBlk Error,Id=%d,Addr=0x%x", r.id, r.addr);
    },
    [](const char* func, int id, uint32_t src, uint32_t dest, uint32_t len) {
      KQHAL_BBM_LOG_AS(func, "NandBbmErr:FlashWriteItemData FlashCopyBlock Error,Id=%d,Src=0x%x,Dest=0x%x,Offset=0x%x",
                       id, src, dest, len);
    },
};

// What one write puts on a spare: the pages of block `src` outside `span`,
// from `saved` when the retry saved them, and the write between them.
struct WriteFill {
  const WriteLoop& loop;
  const char* func;
  const WriteArgs& r;
  uint32_t src;
  WriteSpan span;
  const BlockBackup* saved;
  uint32_t result;  // the write's result on the spare that took it
};

// The pages of `f.src` in [from, from + len) onto the same place of block
// `spare`. A failure is logged with `from`, or for the pages in front of
// the write with their length (the same number).
bool put_outside(const NandBbmInfo& info, const WriteFill& f, uint32_t spare, uint32_t from, uint32_t len) {
  if (len == 0) return true;
  const bool put = f.saved ? put_saved_pages(info, *f.saved, spare, from, len)
                           : copy_pages(info, f.src, spare, from, len);
  if (!put) f.loop.copy_failed(f.func, f.r.id, f.src, spare, from ? from : len);
  return put;
}

// SpareFill::fill for a write: front, write, back.
bool fill_with_write(void* context, NandBbmInfo& info, uint32_t spare) {
  WriteFill& f = *static_cast<WriteFill*>(context);
  if (!put_outside(info, f, spare, 0, f.span.front)) return false;
  const uint32_t phys = spare + f.span.front;
  f.result = f.loop.attempt(info, f.r, phys);
  if (!f.result) {
    f.loop.failed(f.func, f.r, phys);
    return false;
  }
  return put_outside(info, f, spare, f.span.back, info.BlockSize - f.span.back);
}

// Erases `block` and puts the pages of `saved` back on it. True when every
// page was written.
bool restore_block(const NandBbmInfo& info, const BlockBackup& saved, uint32_t block) {
  return CNandBbm_FlashEraseRegion(info.FlashId, block, info.BlockSize) &&
         put_saved_pages(info, saved, block, 0, info.BlockSize);
}

// The shared loop; `func` names the exported routine in the messages.
// Result: the routine's success result, or 0.
uint32_t write_with_replacement(const WriteLoop& loop, const char* func, NandBbmInfo& info, const WriteArgs& r) {
  const uint32_t phys = TNandBbm_GetPhyAddr(&info, r.addr);
  const uint32_t block = phys & ~(info.BlockSize - 1);
  BlockBackup saved;
  uint32_t done = 0;
  {
    // Only this attempt may hand over its retry's saved pages: the fill of
    // a spare has retries of its own, whose pages are not the block's.
    KeepBlockBackup keep(saved);
    done = loop.attempt(info, r, phys);
  }
  if (done) return done;
  loop.failed(func, r, phys);
  const bool handed_over = saved.handovers != 0;
  WriteFill fill{loop,
                 func,
                 r,
                 block,
                 handed_over ? saved.span() : span_of(r.addr, write_length(r), info.BlockSize, info.PageSize),
                 handed_over ? &saved : nullptr,
                 0};
  if (replace_block(func, info, r.addr, loop.code, SpareFill{fill_with_write, &fill}) != kNoAddress) {
    return fill.result;
  }
  if (handed_over) restore_block(info, saved, block);
  loop.no_replacement(func, r);
  return 0;
}

}  // namespace
}  // namespace kqhal::bbm

using namespace kqhal::bbm;

// Writes `len` bytes (inside one block) at logical `addr` of the region
// `info`, replacing the block while the write fails. TNandBbm_FlashWriteData
// checks the request; only a table that is not usable and a write of nothing
// are refused here, with 0 and before the flash is touched, as each would
// fail on every block and cost a retry's erase and a spare. Result: len, or 0.
extern "C" uint32_t TNandBbm_FlashWriteBlock(NandBbmInfo* info, int id, uint32_t addr, const void* data,
                                             uint32_t len) {
  if (!table_usable(info) || !data || len == 0) return 0;
  WriteArgs r{id, addr, data, len, nullptr, 0, 0, nullptr};
  return write_with_replacement(kBlockWriteLoop, __func__, *info, r);
}

// Writes `len` bytes at page-aligned logical `addr`, block piece by block
// piece, each translated and replaced on its own. Result: len; 0 for invalid
// arguments or a piece that could not be written (logged; pieces written
// before it stay written).
extern "C" uint32_t TNandBbm_FlashWriteData(int id, uint32_t addr, const void* data, uint32_t len) {
  NandBbmInfo* info = TNandBbm_GetInfo(id, addr, len);
  if (len == 0 || !data || !info || (addr & (info->PageSize - 1))) {
    KQHAL_BBM_LOG("NandBbmErr:FlashWriteData Error,Invaild Param,Id=%d,Addr=0x%x,Buf=0x%x,Len=0x%x", id, addr,
                  ptr32(data), len);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const char* func = __func__;  // the lambda's own would be operator()
  bool whole = for_each_block_piece(info->BlockSize, addr, len, [&](uint32_t done, uint32_t n) {
    if (TNandBbm_FlashWriteBlock(info, id, addr + done, bytes + done, n) == n) return true;
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:FlashWriteData Error,Id=%d,Addr=0x%x,Buf=0x%x,Len=0x%x", id, addr + done,
                     ptr32(data), n);
    return false;
  });
  if (!whole) return 0;
  return len;
}

// Writes at most one page with spare bytes at page-aligned logical `addr`,
// replacing the block while it fails (code 8). Result: 1; 0 for invalid
// arguments (logged) or when no replacement helped. More than a page of
// data is refused up front: the MTD layer refuses it on every block, and
// each refusal would otherwise cost a retry's erase and a spare.
extern "C" int TNandBbm_WriteDataWithSpare(int id, uint32_t addr, const void* data, uint32_t len, const void* spare,
                                           uint32_t spare_len) {
  NandBbmInfo* info = TNandBbm_GetInfo(id, addr, len);
  if ((!data && !spare) || uint64_t{len} + spare_len == 0 || !info || len > info->PageSize) {
    KQHAL_BBM_LOG("NandBbmErr:WriteDataWithSpare Error,Invaild Param,Id=%d,Addr=0x%x,Ptr=0x%x-0x%x,Len=0x%x-0x%x", id,
                  addr, ptr32(data), ptr32(spare), len, spare_len);
    return 0;
  }
  if (addr & (info->PageSize - 1)) {
    KQHAL_BBM_LOG("NandBbmErr:WriteDataWithSpare Error,Invaild Param,Id=%d,Addr=0x%x,Buf=0x%x-0x%x,Len=0x%x-0x%x", id,
                  addr, ptr32(data), ptr32(spare), len, spare_len);
    return 0;
  }
  WriteArgs r{id, addr, data, len, spare, spare_len, 0, nullptr};
  return write_with_replacement(kSpareWriteLoop, __func__, *info, r) ? 1 : 0;
}

// Writes an item list as one unit at page-aligned logical `addr` (only the
// start is translated: the list must lie inside one block), replacing the
// block while it fails (code 2). Result: the item total; 0 for invalid
// arguments (logged) or when no replacement helped. Without a write_items
// callback nothing can ever succeed, so the write is refused at once (the
// callback layer's empty-slot message) instead of costing spares.
extern "C" uint32_t TNandBbm_FlashWriteItemData(int id, uint32_t addr, uint32_t count, const NandBbmItem* items) {
  NandBbmInfo* info = nullptr;
  uint32_t total = 0;
  if (count != 0 && items) {
    total = item_total(count, items);
    info = TNandBbm_GetInfo(id, addr, total);
  }
  if (!info || (addr & (info->PageSize - 1))) {
    KQHAL_BBM_LOG("NandBbmErr:FlashWriteItemData Error,Invaild Param,Id=%d,Addr=0x%x,ItemList=0x%x,TotalList=0x%x", id,
                  addr, ptr32(items), count);
    return 0;
  }
  if (!callbacks().write_items) {
    return CNandBbm_FlashWriteItems(info->FlashId, addr, count, items, info->BlockSize, info->PageSize);
  }
  WriteArgs r{id, addr, nullptr, 0, nullptr, 0, count, items};
  return write_with_replacement(kItemWriteLoop, __func__, *info, r);
}

// Erases whole logical blocks from block-aligned `addr`; a block whose erase
// fails is replaced (code 4) and erased again at its new place. Remappings
// stay. Result: 1 (also for len 0); 0 for invalid arguments (logged) or a
// block no replacement helped.
extern "C" int TNandBbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len) {
  NandBbmInfo* info = TNandBbm_GetInfo(id, addr, len);
  if (!info || (addr & (info->BlockSize - 1)) || (len & (info->BlockSize - 1))) {
    KQHAL_BBM_LOG("NandBbmErr:FlashEraseRegion Error,Invaild Param,Id=%d,Addr=0x%x,Len=0x%x", id, addr, len);
    return 0;
  }
  for (uint32_t done = 0; done < len; done += info->BlockSize) {
    const uint32_t logical = addr + done;
    for (uint32_t replacements = 0;; ++replacements) {
      const uint32_t phys = TNandBbm_GetPhyAddr(info, logical);
      if (CNandBbm_FlashEraseRegion(id, phys, info->BlockSize)) break;
      KQHAL_BBM_LOG("NandBbmErr:FlashEraseRegion,Erase Error,Addr=0x%x->0x%x", logical, phys);
      if (replacements == replacement_limit(*info) ||
          replace_block(__func__, *info, logical, kErase, SpareFill{}) == kNoAddress) {
        return 0;
      }
    }
  }
  return 1;
}
