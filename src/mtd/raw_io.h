// Shared pieces of the raw page I/O calls.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "mtd.h"
#include "mtd/item_table.h"

namespace kqhal::mtd {

// The partial last page of a write is padded in a stack buffer of this
// size, and spare areas are read into one of kSpareBuffer bytes; partitions
// with larger pages or spare areas are refused by the calls that use them.
constexpr uint32_t kPageBuffer = 4096;
constexpr uint32_t kSpareBuffer = 256;
// Offsets and lengths are 32-bit: no range may end past 4 GiB.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// A page size the write calls can handle: a power of two up to kPageBuffer.
inline bool page_size_supported(uint32_t page_size) {
  return page_size != 0 && page_size <= kPageBuffer && (page_size & (page_size - 1)) == 0;
}

inline bool range_fits(uint32_t offset, uint64_t len) { return offset + len <= kAddressSpace; }

// Whether [offset, offset + len) lies inside the item's partition, counted
// in 64 bits so no range wraps round. The transfers and erases refuse a
// range that leaves the partition before any request, with EINVAL: the
// kernel would carry out the part inside (a read fills the buffer to the
// partition's end, an erase erases the blocks before it) and fail only then.
inline bool range_inside(const MtdItem& item, uint32_t offset, uint64_t len) {
  if (uint64_t{offset} + len <= item.part.size) return true;
  errno = EINVAL;
  return false;
}

// The position a failed seek reports: what lseek returns, -1, as 32 bits.
constexpr uint32_t kSeekFailed = 0xFFFFFFFF;

// Whether a transfer or erase may start at `offset`. The calls name their
// positions in each request (pread, pwrite, ioctls), so they make no seek;
// a position that the seek of the descriptor would refuse (mtdchar takes
// 0 to the partition's size) fails as that seek would, with EINVAL, so the
// call reports it under its seek message as before.
inline bool position_reachable(const MtdItem& item, uint32_t offset) {
  if (offset <= item.part.size) return true;
  errno = EINVAL;
  return false;
}

// True when every byte is 0xFF.
bool all_bytes_erased(const void* data, size_t len);

// The bodies of Mtd_Read and Mtd_IsEmpty on the item of `use` (the item of
// MTD number `id`, or none), with their results and in their names, for
// the calls that build on them within one use of the item.
uint32_t read_accounted(const ItemUse& use, int id, uint32_t offset, void* buf, uint32_t len);
bool range_erased(const ItemUse& use, int id, uint32_t offset, uint32_t len);

}  // namespace kqhal::mtd
