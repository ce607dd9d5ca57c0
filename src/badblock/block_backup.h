// The pages of a block that lie outside a write: whether the block holds
// any, what the callback layer's retry saves before it erases the block,
// and what a block that replaces it must receive besides the write itself.
#pragma once

#include <stdint.h>

#include "badblock/callback_table.h"

namespace kqhal::bbm {

// Where a write lies in its block, in bytes from the block start: the pages
// in front of it are [0, front), the pages behind it [back, block size).
// The write covers whole pages (the MTD layer pads a partial one), at least
// the page at its address (a write of spare bytes only).
struct WriteSpan {
  uint32_t front = 0;
  uint32_t back = 0;
};

// The span of a write of `len` bytes at page-aligned `addr`. A write that
// reaches the block's end, or a geometry with a zero size, has nothing
// behind it (back = block size).
WriteSpan span_of(uint32_t addr, uint32_t len, uint32_t block_size, uint32_t page_size);

// The whole pages of a block of `block_size` outside `span`.
uint32_t pages_outside(WriteSpan span, uint32_t block_size, uint32_t page_size);

// Whether a block holds programmed pages outside a write.
enum class PagesOutside {
  kNone,     // every page outside the write is erased (or there is none)
  kHeld,     // at least one holds data or spare bytes
  kUnknown,  // no memory to read them with
};

// Reads the pages of block `block` of flash `id` outside `span`, in page
// order, until one is programmed: its data or its first 16 spare bytes are
// not all 0xFF (a page that cannot be read counts as programmed).
PagesOutside pages_held_outside(int id, uint32_t block, WriteSpan span, uint32_t block_size, uint32_t page_size);

// The saved pages: those in front of the span, then those behind it, each
// with the first 16 spare bytes of its page. Memory comes from
// CNandBbm_Malloc and is released with the backup.
class BlockBackup {
 public:
  BlockBackup() = default;
  ~BlockBackup() { clear(); }
  BlockBackup(const BlockBackup&) = delete;
  BlockBackup& operator=(const BlockBackup&) = delete;

  // Prepares room for the pages of a block of `block_size` outside `span`
  // (nothing when there are none). False when memory could not be had.
  bool allocate(WriteSpan span, uint32_t block_size, uint32_t page_size);
  // Reads every saved page from the block at `block`, of flash `id`; a page
  // that cannot be read stays 0xFF (the results are not tested).
  void read(int id, uint32_t block);
  void clear();

  WriteSpan span() const { return span_; }
  uint32_t page_size() const { return page_size_; }
  uint32_t front_pages() const { return page_size_ ? span_.front / page_size_ : 0; }
  uint32_t pages() const { return pages_; }
  // Saved page i (front pages first): its offset in the block, its data and
  // its 16 spare bytes.
  uint32_t offset(uint32_t i) const;
  const uint8_t* data(uint32_t i) const { return data_ + size_t{i} * page_size_; }
  const uint8_t* spare(uint32_t i) const { return spare_ + size_t{i} * kKeptSpare; }

 private:
  uint8_t* data_ = nullptr;
  uint8_t* spare_ = nullptr;
  WriteSpan span_{};
  uint32_t page_size_ = 0;
  uint32_t pages_ = 0;
};

}  // namespace kqhal::bbm
