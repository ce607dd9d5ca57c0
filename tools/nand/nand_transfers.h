// Erasing, writing and dumping a NAND partition the way the MTD utilities
// handle bad blocks (flash_erase, nandwrite, nanddump):
//
// - erase skips bad blocks with a notice per block and succeeds when every
//   good block was erased; with skip_bad off it refuses, before erasing
//   anything, a range that holds a bad block.
// - write skips bad blocks and puts the data into the next good ones (a
//   start inside a bad block moves to the start of the next good block, as
//   nandwrite does); it refuses, before writing anything, data that the
//   good blocks left cannot hold, and with skip_bad off a range that meets
//   a bad block.
// - dump treats bad blocks as asked: skip (left out), pad (0xFF in their
//   place, data and spare bytes) or dump (read as they are), with a notice
//   per block.
// - mark_bad (plain partitions, as nandwrite --markbad): a good block whose
//   erase or write fails is marked bad; the erase goes on, the write goes
//   on in the next good block.
// Through the bad-block manager the manager's own view decides what is bad
// (nand_partition.h), and a block the manager moves onto a spare while it
// erases or writes is reported.
//
// Every function throws ToolError for a failure, naming the block or page.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cli/data_files.h"
#include "tools/nand/nand_partition.h"
#include "tools/cli/session.h"

namespace kqhal::tools {

struct BadBlockPolicy {
  bool skip_bad = true;
  bool mark_bad = false;
};

enum class BadBlockDump { kSkip, kPad, kDump };

// What an erase or write did besides, for the command's result:
// "skipped_blocks", "marked_bad" and "remapped" lists.
struct BlockReport {
  std::vector<uint32_t> skipped, marked_bad;
  nlohmann::json remapped = nlohmann::json::array();
  nlohmann::json json() const;
};

// Erases the `count` blocks from `first`. Returns the blocks erased;
// `report` gets the rest.
std::vector<uint32_t> erase_blocks(Session& s, NandPartition& p, uint32_t first, uint32_t count,
                                   const BadBlockPolicy& policy, BlockReport& report);

// Writes `data` (whole pages) from byte `offset` (page-aligned). Returns
// the blocks written.
std::vector<uint32_t> write_data(Session& s, NandPartition& p, uint32_t offset, const std::vector<uint8_t>& data,
                                 const BadBlockPolicy& policy, BlockReport& report);

// Dumps every block into `out`, each page followed by its spare bytes with
// `spare`. Returns the bytes written; `bad` gets the bad blocks met.
uint64_t dump_blocks(Session& s, NandPartition& p, DataOutput& out, bool spare, BadBlockDump mode,
                     std::vector<uint32_t>& bad);

}  // namespace kqhal::tools
