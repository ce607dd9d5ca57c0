/*
 * Works out which pages of a block a write leaves alone and holds copies of them. A backup is
 * sized by allocate, filled by read and can be moved on by take; a global pointer names the backup
 * that currently receives such pages.
 */
#include "badblock/block_backup.h"

#include <string.h>

namespace kqhal::bbm {
namespace {

BlockBackup* g_kept = nullptr;

}  // namespace

// The mask needs a power-of-two block size. With blocks of 0x20000, pages of 0x800, addr 0x41000
// and len 0x900, front is 0x1000 and back 0x2000, leaving 2 + 60 pages outside.
WriteSpan span_of(uint32_t addr, uint32_t len, uint32_t block_size, uint32_t page_size) {
  if (!block_size || !page_size) return {0, block_size};
  const uint32_t front = addr & (block_size - 1);
  const uint64_t covered = len ? (uint64_t{len} + page_size - 1) / page_size * page_size : page_size;
  // Summed in 64 bits so that a huge len is cut to the block size instead of wrapping.
  const uint64_t end = front + covered;
  return {front, end < block_size ? static_cast<uint32_t>(end) : block_size};
}

uint32_t pages_outside(WriteSpan span, uint32_t block_size, uint32_t page_size) {
  return page_size ? span.front / page_size + (block_size - span.back) / page_size : 0;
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

// Moves the pointers without copying pages; handovers is left for the caller to count.
void BlockBackup::take(BlockBackup& other) {
  clear();
  data_ = other.data_;
  spare_ = other.spare_;
  span_ = other.span_;
  page_size_ = other.page_size_;
  pages_ = other.pages_;
  other.data_ = other.spare_ = nullptr;
  other.pages_ = 0;
}

void BlockBackup::clear() {
  if (data_) CNandBbm_Free(data_);
  if (spare_) CNandBbm_Free(spare_);
  data_ = spare_ = nullptr;
  pages_ = 0;
}

uint32_t BlockBackup::offset(uint32_t i) const {
  const uint32_t front = front_pages();
  return i < front ? i * page_size_ : span_.back + (i - front) * page_size_;
}

// Remembering the previous pointer lets these objects nest, provided they are destroyed in reverse
// order.
KeepBlockBackup::KeepBlockBackup(BlockBackup& backup) : previous_(g_kept) { g_kept = &backup; }
KeepBlockBackup::~KeepBlockBackup() { g_kept = previous_; }

BlockBackup* kept_backup() { return g_kept; }

}  // namespace kqhal::bbm
