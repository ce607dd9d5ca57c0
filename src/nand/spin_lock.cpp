// The handles' spin lock: a word that is 0 when free and 1 when held,
// changed only by compare-and-swap with full barriers. It guards the short
// critical section of one flash operation, so it busy-waits and never
// sleeps.
#include <stdint.h>

#include "kqhal_nand.h"

namespace {

bool swap_word(int32_t* lock, int32_t from, int32_t to) {
  return __atomic_compare_exchange_n(lock, &from, to, /*weak=*/false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" {

int32_t* kqhal_InitLock(int32_t* lock) {
  if (lock) __atomic_store_n(lock, 0, __ATOMIC_SEQ_CST);
  return lock;
}

int32_t* kqhal_Lock(int32_t* lock) {
  if (!lock) return lock;
  while (!swap_word(lock, 0, 1)) {
    // Spin: the holder is inside one flash operation.
  }
  return lock;
}

int32_t* kqhal_UnLock(int32_t* lock) {
  // A lock nobody holds stays free: the swap from 1 fails once and returns.
  if (lock) swap_word(lock, 1, 0);
  return lock;
}

}  // extern "C"
