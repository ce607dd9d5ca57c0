// Replacing a failed block of a region by a spare of its MapRegion.
#pragma once

#include <stdint.h>

#include "nandbbm.h"

namespace kqhal::bbm {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// What a spare must hold before the table may name it, put on it once it
// is erased: `fill(context, info, spare)` writes it onto block `spare` and
// reports its own failures; false retires the spare and the next is tried.
// Without a fill (an erase replacement) the erased spare is all it needs.
struct SpareFill {
  bool (*fill)(void* context, NandBbmInfo& info, uint32_t spare) = nullptr;
  void* context = nullptr;
};

// Moves logical `addr` onto a spare for operation `code` (see
// replacement.cpp): the physical address that now holds `addr`, or
// kNoAddress when no spare could be provided or the table could not be
// written.
uint32_t replace_block(const char* func, NandBbmInfo& info, uint32_t addr, uint8_t code, const SpareFill& fill);

// The most replacements one erase call makes before it gives up: every
// spare of the region gets one chance per call, so a device whose erases
// keep failing cannot keep the call alternating between spares.
inline uint32_t replacement_limit(const NandBbmInfo& info) { return info.ReMapBlkCnt ? info.ReMapBlkCnt : 1; }

}  // namespace kqhal::bbm
