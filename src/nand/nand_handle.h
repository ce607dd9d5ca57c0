// The record behind NandHandle.
#pragma once

#include <stdint.h>

#include "core/live_set.h"
#include "kqhal_nand.h"

struct NandHandle {
  uint8_t UseBbm;  // non-zero: calls go through the bad-block manager
  uint8_t MtdId;   // N of /dev/mtdN; 255 while no partition is open
  int32_t Lock;    // see kqhal_Lock
  kqhal::core::LiveLink open;  // its place among the open handles (nand/open_handles.h)
};

namespace kqhal::nand {

inline constexpr uint8_t kNoPartition = 255;

// The bad-block manager knows the board's "raw" partition (MTD 15) as flash
// id 11; its callbacks map the id back (see badblock/mtd_callbacks.h).
inline constexpr uint8_t kRawMtdNumber = 15;
inline constexpr uint8_t kRawFlashId = 11;
// The partition bad-block management is offered for.
inline constexpr char kManagedPartition[] = "raw";

// The id a managed handle's calls pass to the manager.
inline int flash_id(const NandHandle* h) { return h->MtdId == kRawMtdNumber ? kRawFlashId : h->MtdId; }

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
