// The sector engine: one read, write or erase request of whole sectors on an
// open handle, range- and buffer-checked, timed and counted.
#pragma once

#include <stdint.h>

#include "block/block_handle.h"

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

// The bodies of hDevBlock_block_sector_read and hDevBlock_block_sector_write
// for a live handle the caller has checked: the same results, messages and
// statistics. Each transfer names its byte position (pread, pwrite), so
// nothing that runs after the seek (a log callback using the same handle,
// another thread) can move it.
int read_sectors(hDevSdmmc* h, uint32_t sector, void* data, int size);
int write_sectors(hDevSdmmc* h, uint32_t sector, const void* data, int size);

}  // namespace kqhal::block
