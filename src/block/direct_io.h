// Direct read, write and erase of whole sectors on a handle's descriptor.
//
// The exported calls (hDevBlock_block_direct_*) transfer at the
// descriptor's current position, where their caller has put it. The
// sector engine names the position of every transfer instead (pread,
// pwrite): whatever runs between its seek and the transfer (a log callback
// that uses the same handle, another thread sharing the descriptor) may
// move the descriptor's offset, but cannot move the transfer.
#pragma once

#include <stdint.h>

#include "block/block_handle.h"

namespace kqhal::block {

// Request number of the board storage driver's state query after a failed
// transfer; the driver fills a signed 32-bit value.
inline constexpr unsigned long kDriverStateRequest = 0x5400;

// Where a direct transfer goes.
enum class At {
  kCurrentPosition,  // the descriptor's offset (read, write)
  kRequestPosition,  // the byte position of the request (pread, pwrite)
};

// The bodies of the three exported direct calls, with their results and
// messages, for a handle the caller has checked; `pos` is the request's
// byte position (unused by a read at the current position).
int direct_read(hDevSdmmc* h, long long pos, void* buf, unsigned size, At at);
int direct_write(hDevSdmmc* h, long long pos, const void* data, unsigned size, At at);
int direct_erase(hDevSdmmc* h, long long pos, unsigned size, At at);

}  // namespace kqhal::block
