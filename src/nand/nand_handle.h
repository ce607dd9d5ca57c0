// The record behind NandHandle.
#pragma once

#include <stdint.h>

#include "kqhal_nand.h"

struct NandHandle {
  uint8_t UseBbm;  // non-zero: calls go through the bad-block manager
  uint8_t MtdId;   // N of /dev/mtdN; 255 while no partition is open
  int32_t Lock;    // see kqhal_Lock
};

namespace kqhal::nand {

inline constexpr uint8_t kNoPartition = 255;

// Holds a handle's lock for the lifetime of the object.
class HandleLock {
 public:
  explicit HandleLock(NandHandle* h) : lock_(&h->Lock) { kqhal_Lock(lock_); }
  ~HandleLock() { kqhal_UnLock(lock_); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  int32_t* lock_;
};

}  // namespace kqhal::nand
