// The callback layer's three writes with their single retry in place, as
// the table layer above it uses them (write_recovery.cpp).
#pragma once

#include <stdint.h>

#include "badblock/callback_table.h"

namespace kqhal::bbm {

// The three write routines of the callback layer.
enum class WriteRoutine { kData, kWithSpare, kItems };

// When a write that failed once may be retried in place (which erases its
// block).
enum class InPlaceRetry {
  // Always: the callback layer's exported writes. They have no spare to go
  // to, so the retry saves every page of the block outside the write and
  // puts it back around the write.
  kAlways,
  // Only in a block that holds no programmed page outside the write: the
  // manager's own writes. A block that holds data is never erased here,
  // since a power cut between the erase and the restores would lose that
  // data; the write fails, and the table layer moves the block onto a
  // spare, copying the data from the block left as it is.
  kOnlyInEmptyBlock,
};

// Writes `call` with `routine` at its address, with one retry in place as
// `retry` allows. Result: the routine's success result (the length, 1, or
// the item total), or 0 (the routine's messages). Refused with 0 before
// the flash is touched: block and page sizes that are not powers of two
// (the page within the block), and a write that cannot succeed (no data, no
// list), whose retry would erase the block for nothing.
uint32_t write_once_retried(WriteRoutine routine, const WriteArgs& call, uint32_t block_size, uint32_t page_size,
                            InPlaceRetry retry);

}  // namespace kqhal::bbm
