// Timing, best-rate statistics and the trace ring of the sector engine.
#pragma once

#include <stdint.h>
#include <time.h>

#include "block/block_handle.h"

namespace kqhal::block {

timespec monotonic_now();
// Nanoseconds between two readings, in unsigned 32-bit arithmetic (wraps
// for a request longer than about 4.29 s).
uint32_t elapsed_ns(const timespec& start, const timespec& end);

struct RateSample {
  uint32_t counted;  // sectors counted for the rate, at most 255
  uint32_t rate;     // ns per sector
};

// Updates a direction's best rate and block count from one measured request
// of `sectors` sectors.
RateSample update_best_rate(uint32_t* best_rate, uint8_t* best_block, uint32_t sectors, uint32_t elapsed);

// Records `counted` sectors of `data` into the handle's trace ring.
void trace_request(hDevSdmmc* h, uint32_t op, uint32_t sector, const void* data, uint32_t counted);

}  // namespace kqhal::block
