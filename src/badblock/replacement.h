// Replacing a failed block of a region by a spare of its MapRegion.
#pragma once

#include <stdint.h>

#include "badblock/callback_table.h"
#include "nandbbm.h"

namespace kqhal::bbm {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// What must be on a spare before the table may name it: the first `len`
// bytes of block `src` (or, when the retry of a failed write erased that
// block and could not put them back, of `backup`), copied to the start of
// the spare. A failing copy (logged by `report`) retires the spare and the
// next is tried.
struct FrontCopy {
  uint32_t src = 0;
  uint32_t len = 0;
  const FrontBackup* backup = nullptr;
  // Logs the copy failure in the caller's words: (source block, spare).
  void (*report)(const char* func, int id, uint32_t src, uint32_t dest, uint32_t len) = nullptr;
  const char* func = nullptr;
  int id = 0;
};

// Moves logical `addr` onto a spare (see replacement.cpp): the physical
// address that now holds `addr`, or kNoAddress when no spare could be
// provided or the table could not be written.
uint32_t replace_block(const char* func, NandBbmInfo& info, uint32_t addr, uint8_t code, const FrontCopy& copy);

// Puts the pages of `backup` back at the start of `block` after erasing it:
// what a write that could not be replaced does when its retry left the only
// copy of the block's front pages in memory. True when every page was
// written.
bool restore_front(const NandBbmInfo& info, const FrontBackup& backup, uint32_t block);

// The most replacements one write or erase call makes before it gives up:
// every spare of the region gets one chance per call, so a device whose
// writes keep failing while its erases succeed cannot keep the call
// alternating between spares.
inline uint32_t replacement_limit(const NandBbmInfo& info) { return info.ReMapBlkCnt ? info.ReMapBlkCnt : 1; }

}  // namespace kqhal::bbm
