// The double-buffer interface: it always hands out the handle's own 1 MiB
// buffer and never a second one; nothing is allocated or freed here.
#include "block/block_handle.h"
#include "block/live_handles.h"
#include "core/log.h"

using namespace kqhal::core;
using namespace kqhal::block;

namespace {
constexpr unsigned kLargestSizeCode = 11;  // 512 << 11 = 1 MiB
}

extern "C" int hDevBlock_dual_buffer_alloc(hDevSdmmc* h, void** bufA, void** bufB, unsigned int sizeCode) {
  if (!is_live_handle(h)) return -2;  // null, never given out or closed
  if (sizeCode > kLargestSizeCode) {
    hal_debug(kErr, "Alloc size is larger then 1M.\n");
    h->stat = stat_NoMem;
    return -1;
  }
  if (!h->bufA) {
    hal_debug(kErr, "Alloc faild,maybe this hub is not open! \n");
    return -2;
  }
  if (bufA) *bufA = h->bufA;
  if (bufB) *bufB = nullptr;
  hal_debug(kNorm, "Alloc static buffer a: %p, ignore buffer b, size: %d\n", static_cast<void*>(h->bufA),
            512 << sizeCode);
  return 0;
}

extern "C" void hDevBlock_dual_buffer_free(void* bufA, void* bufB) {
  hal_debug(kNorm, "ignore buffer a: %p, buffer b: %p\n", bufA, bufB);
}
