// The pages of a block that lie outside a write: what the callback layer's
// retry saves before it erases the block, and what a block that replaces
// it must receive besides the write itself.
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
  // Takes over what `other` holds (releasing its own), leaving it empty.
  void take(BlockBackup& other);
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

  // How often a retry handed its pages over to this backup.
  uint32_t handovers = 0;

 private:
  uint8_t* data_ = nullptr;
  uint8_t* spare_ = nullptr;
  WriteSpan span_{};
  uint32_t page_size_ = 0;
  uint32_t pages_ = 0;
};

// While one of these lives, a write routine of the callback layer whose
// retry fails after it began to erase the block hands its saved pages to
// `backup` instead of dropping them: from then on they may be the only
// copy, and the table layer puts them on the block that replaces this one,
// or back on this one when no replacement can be had. Without one the
// routines behave as their callers know them.
class KeepBlockBackup {
 public:
  explicit KeepBlockBackup(BlockBackup& backup);
  ~KeepBlockBackup();
  KeepBlockBackup(const KeepBlockBackup&) = delete;
  KeepBlockBackup& operator=(const KeepBlockBackup&) = delete;

 private:
  BlockBackup* previous_;
};

// The backup a KeepBlockBackup names now, or null.
BlockBackup* kept_backup();

}  // namespace kqhal::bbm
