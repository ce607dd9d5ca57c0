// The registered callback table of the bad-block manager and the small
// helpers every layer above it shares.
#pragma once

#include <stdint.h>

#include "nandbbm.h"

namespace kqhal::bbm {

// The registered table (all slots null until CNandBbm_RegisterCallBack).
const NandBbmCallBack& callbacks();

// A pointer as the messages print it with "0x%x": its value on the 32-bit
// board, the low 32 bits on a 64-bit host.
inline unsigned ptr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Spare bytes the manager keeps of each page when it moves or restores data.
constexpr uint32_t kKeptSpare = 16;

// One write as its caller gave it: data (with spare bytes), or an item list.
struct WriteArgs {
  int id;
  uint32_t addr;
  const void* data;
  uint32_t len;
  const void* spare;
  uint32_t spare_len;
  uint32_t count;
  const NandBbmItem* items;
};

// The sum of the item lengths (0 for no list).
inline uint32_t item_total(uint32_t count, const NandBbmItem* items) {
  uint32_t total = 0;
  for (uint32_t i = 0; items && i < count; ++i) total += items[i].Len;
  return total;
}

// The bytes a write puts on the flash: the data length, or the item total.
inline uint32_t write_length(const WriteArgs& call) {
  return call.items ? item_total(call.count, call.items) : call.len;
}

// Memory obtained through CNandBbm_Malloc, released through CNandBbm_Free
// when it goes out of scope. A size of 0 allocates nothing.
class BbmBuffer {
 public:
  explicit BbmBuffer(uint32_t size) : p_(size ? static_cast<uint8_t*>(CNandBbm_Malloc(size)) : nullptr) {}
  ~BbmBuffer() {
    if (p_) CNandBbm_Free(p_);
  }
  BbmBuffer(const BbmBuffer&) = delete;
  BbmBuffer& operator=(const BbmBuffer&) = delete;
  uint8_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_;
};

}  // namespace kqhal::bbm
