// Steps the two open calls (by node name and by hub port) share once the
// node is named: opening and measuring it; the handle's 1 MiB buffer, kept
// in one of the handle's buffer slots, attached as buffer A; and the proof
// that the device answers, one logical sector read through the data calls.
#pragma once

#include "block/block_handle.h"

namespace kqhal::storage {

// A zero-filled storage handle, live from here on (block/live_handles.h),
// or null after printing the system error for "malloc" (as perror does)
// and logging the open's allocation failure.
hDevSdmmc* allocate_handle();

enum class NodeOpen { kOpened, kNoDescriptor, kNoGeometry };

// Opens the handle's node (_devRealName) with `flags` and O_CLOEXEC into
// hDualFd[0] and nodeFd, and reads its size and sector size. kOpened with
// stat 0; kNoDescriptor with stat 3 when the open gave no descriptor above 0
// (a descriptor 0 is closed, but stays in hDualFd[0] as the open returned
// it; an empty name is not opened); kNoGeometry with stat 3 when the size
// query failed (the descriptor stays, for the caller's release).
NodeOpen open_and_measure(hDevSdmmc* h, int flags);

// Allocates the 1 MiB buffer of slot `slot` when the slot is empty: zero-
// filled (the allocator's contract) and aligned to the memory page size, so
// an open mode with direct I/O can use it whatever the device's logical
// block size. Returns false, with errno ENOMEM, when there is no memory;
// the slot then stays empty.
bool ensure_slot_buffer(hDevSdmmc* h, int slot);

// Makes slot `slot`'s buffer the handle's buffer A (1 MiB, no buffer B),
// records the hub port, clears the trace ring and the best rates, copies the
// geometry into openGeometry and sets noFlush (0 when `flush_first`: cards
// flush the buffer cache before every request).
void attach_buffer(hDevSdmmc* h, int slot, unsigned port, bool flush_first);

// Reads one logical sector from sector 0 into the handle's buffer through
// the exported buffer and read calls. Returns the read's result.
int prove_device(hDevSdmmc* h);
// Whether that result is exactly one logical sector.
bool proof_passed(const hDevSdmmc* h, int result);

}  // namespace kqhal::storage
