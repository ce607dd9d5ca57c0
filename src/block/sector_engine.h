// The sector engine: one read, write or erase request of whole sectors on an
// open handle, range- and buffer-checked, timed and counted.
#pragma once

namespace kqhal::block {

// Passed as the data pointer to request an erase; recognised by address.
extern const char kEraseMarker[];

// Successful writes between two page-cache drops.
inline constexpr int kDropCacheInterval = 120;
inline constexpr const char kDropCacheCommand[] = "echo 3 > /proc/sys/vm/drop_caches &";
// Flush of the device's buffer cache before a request.
inline constexpr unsigned long kFlushRequest = 0x1261;
// Transfers of more sectors than this count as this many for the rate.
inline constexpr unsigned kRateSectorCap = 255;

}  // namespace kqhal::block
