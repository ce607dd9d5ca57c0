/*
 * Works out which pages of a block a write leaves untouched, tests them for programmed content,
 * and saves them in memory. The span computed first drives both the test and the backup. A backup
 * must be allocated before it is read, since allocation sets the page count that the read loop
 * follows.
 */
#include "badblock/block_backup.h"

#include <string.h>

namespace kqhal::bbm {

WriteSpan span_of(uint32_t addr, uint32_t len, uint32_t block_size, uint32_t page_size) {
  if (!block_size || !page_size) return {0, block_size};
  // The mask needs a power-of-two block size. With 0x20000-byte blocks and 0x800-byte pages, addr
  // 0x20800 and len 0x900 give front 0x800, covered 0x1000 and back 0x1800.
  const uint32_t front = addr & (block_size - 1);
  const uint64_t covered = len ? (uint64_t{len} + page_size - 1) / page_size * page_size : page_size;
  const uint64_t end = front + covered;
  return {front, end < block_size ? static_cast<uint32_t>(end) : block_size};
}

uint32_t pages_outside(WriteSpan span, uint32_t block_size, uint32_t page_size) {
  return page_size ? span.front / page_size + (block_size - span.back) / page_size : 0;
}

PagesOutside pages_held_outside(int id, uint32_t block, WriteSpan span, uint32_t block_size, uint32_t page_size) {
  if (pages_outside(span, block_size, page_size) == 0) return PagesOutside::kNone;
  BbmBuffer page(page_size);
  if (!page) return PagesOutside::kUnknown;
  uint8_t spare[kKeptSpare];
  for (uint32_t offset = 0; offset < block_size; offset += page_size) {
    // Jumps over the write's own pages; when the write reaches the block's end this lands on
    // block_size, and the next check stops before the following block is read.
    if (offset == span.front) offset = span.back;
    if (offset >= block_size) break;
    // The data first: a written page shows there, and its spare bytes
    // need no read.
    if (CNandBbm_FlashReadData(id, block + offset, page.get(), page_size, page_size) != page_size ||
        !CNandBbm_IsDataEmpty(page.get(), page_size)) {
      return PagesOutside::kHeld;
    }
    memset(spare, 0xFF, sizeof spare);
    CNandBbm_FlashReadSpareData(id, block + offset, spare, sizeof spare);
    if (!CNandBbm_IsDataEmpty(spare, sizeof spare)) return PagesOutside::kHeld;
  }
  return PagesOutside::kNone;
}

bool BlockBackup::allocate(WriteSpan span, uint32_t block_size, uint32_t page_size) {
  clear();
  span_ = span;
  page_size_ = page_size;
  pages_ = pages_outside(span, block_size, page_size);
  if (pages_ == 0) return true;
  data_ = static_cast<uint8_t*>(CNandBbm_Malloc(pages_ * page_size));
  spare_ = static_cast<uint8_t*>(CNandBbm_Malloc(pages_ * kKeptSpare));
  if (!data_ || !spare_) {
    // Frees whichever buffer was obtained and zeroes pages_, so a later read does nothing.
    clear();
    return false;
  }
  memset(data_, 0xFF, size_t{pages_} * page_size);
  memset(spare_, 0xFF, size_t{pages_} * kKeptSpare);
  return true;
}

void BlockBackup::read(int id, uint32_t block) {
  for (uint32_t i = 0; i < pages_; ++i) {
    CNandBbm_FlashReadData(id, block + offset(i), data_ + size_t{i} * page_size_, page_size_, page_size_);
    CNandBbm_FlashReadSpareData(id, block + offset(i), spare_ + size_t{i} * kKeptSpare, kKeptSpare);
  }
}

void BlockBackup::clear() {
  if (data_) CNandBbm_Free(data_);
  if (spare_) CNandBbm_Free(spare_);
  // Nulling the pointers lets the destructor or another allocate call clear again without a double
  // free.
  data_ = spare_ = nullptr;
  pages_ = 0;
}

uint32_t BlockBackup::offset(uint32_t i) const {
  const uint32_t front = front_pages();
  // With front 0x800, back 0x1800 and 0x800-byte pages, i = 0 gives 0 and i = 1 gives 0x1800.
  return i < front ? i * page_size_ : span_.back + (i - front) * page_size_;
}

}  // namespace kqhal::bbm
