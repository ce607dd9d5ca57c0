// The bad-block manager's view of "raw", as `bbm show`, `nand info --bbm`
// and `nand map` show it: the remap table in force (what the library loads
// when it opens "raw" through the manager: the newest valid copy, or a
// fresh table held in memory only), its spare blocks, and the four stored
// copies as they lie on the flash, each checked the way the manager checks
// them when it loads the table (magic 0xEE, format 1, the region
// descriptor, the head and table XOR checks, a generation above 0).
//
// Region layout (the manager's, in partition blocks): the logical blocks
// first, then the spare blocks, then the 4 blocks that hold the copies.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

struct SpareBlock {
  uint32_t entry = 0;
  uint32_t block = 0;  // partition block
  uint8_t state = 0;   // 0 free, 1 retired (bad), 2 stands in for `logical_block`
  uint8_t flag = 0;    // the operations that remapped onto it
  uint16_t logical_block = 0;
};

struct TableCopy {
  uint32_t copy = 0;
  uint32_t block = 0;
  bool written = false;  // its first page is not erased
  bool valid = false;
  uint32_t generation = 0;  // as stored, also when not valid
  bool current = false;     // valid and of the generation in force

  // "generation 3 (in force)", "damaged or foreign" or "erased".
  std::string state_text() const;
};

struct ManagerView {
  uint32_t generation = 0;  // 0: no table was ever stored
  uint32_t version = 0;
  uint32_t region_offset = 0, region_length = 0, block_size = 0, page_size = 0;
  uint32_t remapped_count = 0;  // logical blocks remapped at least once
  uint32_t logical_blocks = 0, first_spare_block = 0, first_copy_block = 0;
  std::vector<SpareBlock> spares;
  std::vector<TableCopy> copies;

  // The spare that stands in for logical block `block`, if any.
  const SpareBlock* spare_of(uint32_t block) const;
  nlohmann::json json() const;
};

// The view of the managed partition `managed`; `plain`, the same partition
// opened plainly, reads the stored copies.
ManagerView read_manager_view(const NandPartition& managed, const NandPartition& plain);

}  // namespace kqhal::tools
