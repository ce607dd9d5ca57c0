// The callback layer's wrappers of the registered table: each empty slot is
// reported by its own message and answered with the failure value.
#include <string.h>

#include "badblock/callback_table.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace kqhal::bbm {
namespace {

NandBbmCallBack registered{};

}  // namespace

const NandBbmCallBack& callbacks() { return registered; }

}  // namespace kqhal::bbm

using kqhal::bbm::registered;

// Empties all eight slots. Result: 1.
extern "C" int CNandBbm_Init(void) {
  registered = NandBbmCallBack{};
  return 1;
}

// Copies the eight slots of `table`. Result: 1; 0 for null (logged "CallBack
// = NULL"), the previous table kept.
extern "C" int CNandBbm_RegisterCallBack(const NandBbmCallBack* table) {
  if (!table) {
    KQHAL_BBM_LOG("CallBack = NULL");
    return 0;
  }
  registered = *table;
  return 1;
}

// `init` XOR every byte of [data, data + len), as 8 bits; `init` for len 0;
// 0 for null data of a non-zero length.
extern "C" uint8_t CNandBbm_GetXorChecksum(const void* data, uint32_t len, uint8_t init) {
  if (!data && len != 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t sum = init;
  for (uint32_t i = 0; i < len; ++i) sum ^= bytes[i];
  return sum;
}

// Calls `read` for at most `chunk` bytes at a time, moving on by what each
// call delivered, until `len` bytes are read or a call returns 0. Result:
// the total read (callers compare it with `len`); 0 with an empty slot.
extern "C" uint32_t CNandBbm_FlashReadData(int id, uint32_t addr, void* buf, uint32_t len, uint32_t chunk) {
  if (!registered.read) {
    KQHAL_BBM_LOG("read = NULL");
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buf);
  uint32_t total = 0;
  while (total < len) {
    uint32_t piece = len - total;
    if (chunk && piece > chunk) piece = chunk;
    uint32_t got = registered.read(id, addr + total, out + total, piece);
    if (got == 0) break;
    // A callback claiming more than it was asked for cannot move past the
    // buffer.
    total += got < piece ? got : piece;
  }
  return total;
}

// `read_spare`'s result, passed through; 0 with an empty slot.
extern "C" uint32_t CNandBbm_FlashReadSpareData(int id, uint32_t addr, void* buf, uint32_t len) {
  if (!registered.read_spare) {
    KQHAL_BBM_LOG("read_spare = NULL");
    return 0;
  }
  return registered.read_spare(id, addr, buf, len);
}

// `erase_region`'s result; 0 with an empty slot.
extern "C" int CNandBbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len) {
  if (!registered.erase_region) {
    KQHAL_BBM_LOG("erase_region = NULL");
    return 0;
  }
  return registered.erase_region(id, addr, len);
}

// `malloc`'s memory; null with an empty slot.
extern "C" void* CNandBbm_Malloc(uint32_t size) {
  if (!registered.malloc) {
    KQHAL_BBM_LOG("malloc = NULL");
    return nullptr;
  }
  return registered.malloc(size);
}

// Hands `p` to `free`; logs an empty slot.
extern "C" void CNandBbm_Free(void* p) {
  if (!registered.free) {
    KQHAL_BBM_LOG("free = NULL");
    return;
  }
  registered.free(p);
}

// 1 when every byte is 0xFF (also for len 0), else 0 (also for null data
// of a non-zero length): whole 32-bit words first, then the remaining bytes.
extern "C" int CNandBbm_IsDataEmpty(const void* data, uint32_t len) {
  if (!data && len != 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t words = len / 4;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t word;
    memcpy(&word, bytes + i * 4, sizeof word);
    if (word != 0xFFFFFFFFu) return 0;
  }
  for (uint32_t i = words * 4; i < len; ++i) {
    if (bytes[i] != 0xFF) return 0;
  }
  return 1;
}
