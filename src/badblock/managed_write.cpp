// Managed writes and erases with block replacement.
//
// No block that holds data is erased while the table in force names it. A
// write is first tried at the block that holds the logical address now;
// the callback layer retries it in place only when that block holds no
// programmed page outside the write (write_recovery.h), where the retry's
// erase loses nothing. Otherwise, or when the retry fails too, the logical
// block moves onto a spare (replacement.cpp), filled in ascending page
// order before the table that names it is written: the pages in front of
// the write, the write itself, the pages behind it, all copied from the
// failed block, which is left as it is. Step by step, what a power cut
// leaves and why nothing acknowledged is lost:
//   - the first program (or the retry in a block holding nothing else):
//     the table in force names the block, which holds every page written
//     before; the write was not acknowledged;
//   - the spare's erase and fill: the spare is named by no stored table
//     yet, the old block is untouched;
//   - the table update: its copies hold the old table, naming the old
//     block, or the new one, naming the spare filled with every page
//     (table_store.cpp);
// and a write is acknowledged only once a copy of the new table is whole.
// A spare that does not take the fill is retired and the next one tried,
// all in one search, so a device whose writes keep failing ends with 0
// after one chance per spare; the block that failed still holds its pages
// then, as when no spare is left or the table cannot be stored.
//
// The three writes differ only in the callback-layer routine, the success
// test, the operation code and their messages: one table row each.
#include "badblock/block_backup.h"
#include "badblock/callback_table.h"
#include "badblock/page_copy.h"
#include "badblock/region_geometry.h"
#include "badblock/replacement.h"
#include "badblock/write_recovery.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

// The write `r` at physical `phys` through the callback layer's `routine`,
// retried in place only in a block that holds nothing else.
uint32_t attempt_at(WriteRoutine routine, const NandBbmInfo& info, const WriteArgs& r, uint32_t phys) {
  WriteArgs at = r;
  at.addr = phys;
  return write_once_retried(routine, at, info.BlockSize, info.PageSize, InPlaceRetry::kOnlyInEmptyBlock);
}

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
      return attempt_at(WriteRoutine::kData, info, r, phys) == r.len ? r.len : 0;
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
      return attempt_at(WriteRoutine::kWithSpare, info, r, phys) ? 1 : 0;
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
      WriteArgs on_region = r;
      on_region.id = info.FlashId;
      uint32_t total = item_total(r.count, r.items);
      return attempt_at(WriteRoutine::kItems, info, on_region, phys) == total ? total : 0;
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

// What one write puts on a spare: the pages of block `src` outside `span`
// and the write between them.
struct WriteFill {
  const WriteLoop& loop;
  const char* func;
  const WriteArgs& r;
  uint32_t src;
  WriteSpan span;
  uint32_t result;  // the write's result on the spare that took it
};

// The pages of `f.src` in [from, from + len) onto the same place of block
// `spare`. A failure is logged with `from`, or for the pages in front of
// the write with their length (the same number).
bool copy_outside(const NandBbmInfo& info, const WriteFill& f, uint32_t spare, uint32_t from, uint32_t len) {
  if (len == 0) return true;
  const bool copied = copy_pages(info, f.src, spare, from, len);
  if (!copied) f.loop.copy_failed(f.func, f.r.id, f.src, spare, from ? from : len);
  return copied;
}

// SpareFill::fill for a write: front, write, back. A cut anywhere here
// leaves the spare unnamed by any stored table.
bool fill_with_write(void* context, NandBbmInfo& info, uint32_t spare) {
  WriteFill& f = *static_cast<WriteFill*>(context);
  if (!copy_outside(info, f, spare, 0, f.span.front)) return false;
  const uint32_t phys = spare + f.span.front;
  f.result = f.loop.attempt(info, f.r, phys);
  if (!f.result) {
    f.loop.failed(f.func, f.r, phys);
    return false;
  }
  return copy_outside(info, f, spare, f.span.back, info.BlockSize - f.span.back);
}

// The shared loop; `func` names the exported routine in the messages.
// Result: the routine's success result, or 0.
uint32_t write_with_replacement(const WriteLoop& loop, const char* func, NandBbmInfo& info, const WriteArgs& r) {
  const uint32_t phys = TNandBbm_GetPhyAddr(&info, r.addr);
  if (uint32_t done = loop.attempt(info, r, phys)) return done;
  // The block keeps every page it held outside the write: the callback
  // layer erased it only if it held none.
  loop.failed(func, r, phys);
  WriteFill fill{loop, func, r, phys & ~(info.BlockSize - 1),
                 span_of(r.addr, write_length(r), info.BlockSize, info.PageSize), 0};
  if (replace_block(func, info, r.addr, loop.code, SpareFill{fill_with_write, &fill}) != kNoAddress) {
    return fill.result;
  }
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
