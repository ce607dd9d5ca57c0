/*
 * Clocks requests, keeps a best time per sector, and copies request data into a ring of trace
 * entries. elapsed_ns turns two clock readings into the nanoseconds that update_best_rate divides
 * by the sector count. The best figures live with the caller, while the ring and its counters live
 * in the handle.
 */
#include "block/transfer_stats.h"

#include <string.h>

#include "core/log.h"
#include "block/sector_engine.h"
#include "os/kernel.h"

namespace kqhal::block {

using namespace kqhal::core;

timespec monotonic_now() {
  timespec ts{};
  os::kernel().clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

// Unsigned wraparound does the borrow: from 1.9 s to 2.1 s gives 1000000000 + 100000000 -
// 900000000 = 200000000.
uint32_t elapsed_ns(const timespec& start, const timespec& end) {
  uint32_t secs = static_cast<uint32_t>(end.tv_sec) - static_cast<uint32_t>(start.tv_sec);
  return secs * 1000000000u + static_cast<uint32_t>(end.tv_nsec) - static_cast<uint32_t>(start.tv_nsec);
}

// Lower is better: 2550000 ns for 300 sectors counts 255 and gives 10000. `sectors` divides, so it
// must not be 0.
RateSample update_best_rate(uint32_t* best_rate, uint8_t* best_block, uint32_t sectors, uint32_t elapsed) {
  RateSample s;
  s.counted = sectors > kRateSectorCap ? kRateSectorCap : sectors;
  s.rate = elapsed / s.counted;
  if (*best_rate == 0 && *best_block == 0) {
    // First measurement: the block count is a placeholder.
    *best_rate = s.rate;
    *best_block = 10;
  } else if (*best_rate != 0 && s.counted > 9 && s.rate < *best_rate) {
    *best_rate = s.rate;
    *best_block = static_cast<uint8_t>(sectors % 256);
  }
  return s;
}

void trace_request(hDevSdmmc* h, uint32_t op, uint32_t sector, const void* data, uint32_t counted) {
  if (h->hSectorSize != 512) {
    hal_debug(kErr, "Sector size isn't equal to data buffer, abandon\n");
    return;
  }
  ioTraceRing& ring = h->ioTrace;
  if (!ring.base || ring.capacity == 0 || !ring.enabled) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < counted; ++i) {
    ioTraceEntry entry{};
    entry.op = op;
    entry.sector = sector;
    // Read before the append below raises total, so successive entries get successive numbers.
    entry.seq = ring.total;
    entry.stamp = static_cast<uint32_t>(hDevBlock_GetIoTimeStamp());
    if (bytes) memcpy(entry.data, bytes + static_cast<size_t>(i) * 512, 512);
    else memset(entry.data, 0xFF, sizeof entry.data);  // an erase leaves 0xFF
    hDevBlock_update_debug_info(&ring, &entry);
  }
}

}  // namespace kqhal::block

extern "C" void hDevBlock_update_debug_info(ioTraceRing* ring, const ioTraceEntry* entry) {
  if (!ring || !entry || !ring->base || ring->capacity == 0 || !ring->enabled) return;
  // next may rest at capacity between calls, so it wraps before the copy; with capacity 4, the
  // fifth entry overwrites slot 0.
  if (ring->next >= ring->capacity) ring->next = 0;
  memcpy(&ring->base[ring->next], entry, sizeof *entry);
  ++ring->next;
  ++ring->total;
}
