// The layout of a bad-block region, computed from its descriptor.
//
// A region is N whole erase blocks from BegAddr. Its last 4 blocks are the
// SaveRegion (one table copy at the start of each), the ReMapBlkCnt blocks
// in front of them the MapRegion (the spare blocks), and the rest, from
// BegAddr up to the MapRegion start, the logical part callers see:
//
//   M           = N x 3 / 100 (integer division), reduced to 16 bits
//   ReMapBlkCnt = M - 4 when M is more than 4, otherwise 1
//   TotalLen    = 32 + 4 x ReMapBlkCnt (the table's bytes)
#pragma once

#include <stdint.h>

#include "nandbbm.h"

namespace kqhal::bbm {

// Table format constants.
constexpr uint8_t kMagic = 0xEE;
constexpr uint8_t kTableVersion = 1;
constexpr uint32_t kHeaderLen = 32;
constexpr uint32_t kCopies = 4;
constexpr uint32_t kMinBlocks = 6;
// The page copy buffer of block replacement; larger pages are refused.
constexpr uint32_t kCopyBuffer = 2048;
// The largest logical block number an entry's 16-bit LBlk can hold.
constexpr uint32_t kMaxLBlk = 0xFFFF;

// Entry states.
enum State : uint8_t { FREE = 0, BAD = 1, REMAP = 2 };

// Operation codes OR-ed into an entry's Flag.
enum Operation : uint8_t { kBlockWrite = 1, kItemWrite = 2, kErase = 4, kPageWithSpare = 8 };

struct RegionLayout {
  uint32_t blocks;         // N
  uint16_t remap_count;    // ReMapBlkCnt
  uint32_t total_len;      // TotalLen
  uint32_t save_start;     // SaveRegion start
  uint32_t map_start;      // MapRegion start
};

// The layout of the region [beg_addr, beg_addr + len) of `block_size`
// blocks. Needs block_size != 0 and at least 4 blocks (callers check).
RegionLayout layout_of(uint32_t beg_addr, uint32_t len, uint32_t block_size);
inline RegionLayout layout_of(const NandBbmInfo& info) { return layout_of(info.BegAddr, info.Len, info.BlockSize); }

// The table's bytes, for the checksums and the copies.
inline const uint8_t* bytes_of(const NandBbmInfo& info) { return reinterpret_cast<const uint8_t*>(&info); }

// HeadCheck: XOR of bytes 2 to 31. InfoCheck: XOR of bytes 3 to
// total_len - 1. Both over the table's bytes as stored.
uint8_t head_check(const uint8_t* table);
uint8_t info_check(const uint8_t* table, uint32_t total_len);

// A geometry the manager can hold: sizes not 0, powers of two, the page
// within the block, the block within the region, whole blocks, at least 6
// of them, and no address past 4 GiB.
bool geometry_valid(uint32_t beg_addr, uint32_t len, uint32_t block_size, uint32_t page_size);

// Block and page sizes the layers can mask and divide with: powers of two
// (so not 0), the page within the block.
bool sizes_valid(uint32_t block_size, uint32_t page_size);

// A table the exported helpers may work on: not null, its sizes valid, and
// room in its region for its spares and the four copies, so neither region
// start lies in front of BegAddr. Every table registration builds is; a
// caller's own record may not be, and is then refused with the helper's
// failure value.
bool table_usable(const NandBbmInfo* info);

// Walks [addr, addr + len) in pieces that end at block boundaries (so each
// is translated on its own): calls piece(done, n) for the n bytes from
// addr + done, in order, and stops at the first that returns false. Result:
// whether every piece returned true.
template <class Piece>
bool for_each_block_piece(uint32_t block_size, uint32_t addr, uint32_t len, Piece&& piece) {
  for (uint32_t done = 0; done < len;) {
    uint32_t room = block_size - ((addr + done) & (block_size - 1));
    uint32_t n = len - done < room ? len - done : room;
    if (!piece(done, n)) return false;
    done += n;
  }
  return true;
}

}  // namespace kqhal::bbm
