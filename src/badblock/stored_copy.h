// One stored copy of a region's remap table, read and judged.
//
// Copy k (k = 0 to 3) lies at the start of SaveRegion block k: the table's
// TotalLen bytes, padded with 0xFF to whole pages. A copy is valid when its
// header reads 0xEE and format 1, its bytes 8 to 27 are the region's
// descriptor byte for byte, its HeadCheck and InfoCheck match and it
// describes as many spares as the region has. Among valid copies the one
// with the highest PageId is the newest; PageId 0 (a table never written)
// never counts.
#pragma once

#include <stdint.h>

#include "badblock/region_geometry.h"
#include "nandbbm.h"

namespace kqhal::bbm {

// What judging a copy found, in the order the checks are made: each verdict
// but kValid names the first check that failed.
enum class CopyVerdict {
  kHeadUnreadable,  // fewer than 32 bytes read
  kNotATable,       // Magic or Ver is not a table's
  kForeign,         // bytes 8 to 27 are not the region's descriptor
  kHeadDamaged,     // HeadCheck does not match
  kNotNewer,        // PageId not above the one it had to beat
  kBodyUnreadable,  // fewer than TotalLen bytes read
  kBodyDamaged,     // InfoCheck does not match, or another spare count
  kValid,
};

struct StoredCopy {
  CopyVerdict verdict;
  uint32_t got;              // bytes the failing read delivered
  uint8_t head[kHeaderLen];  // the header as read (0xFF past `got`)
  uint32_t page_id() const;
};

// Reads the copy at `addr` of the region `descriptor` describes, which has
// `remap_count` spares, and judges it; it is kValid only with a PageId above
// `newer_than`. Once the header passed, the whole copy (`total_len` bytes)
// is read into `scratch`, where a kValid copy stays. Logs nothing.
StoredCopy judge_copy(const RegionInfo& descriptor, uint16_t remap_count, uint32_t addr, uint32_t newer_than,
                      uint8_t* scratch, uint32_t total_len);

// The region descriptor a table carries in its bytes 8 to 27.
RegionInfo descriptor_of(const NandBbmInfo& info);

}  // namespace kqhal::bbm
