// One MTD partition as `nand info` lists it: its place, geometry, flags,
// ECC statistics and bad blocks, as data for the table, the JSON output and
// the unit report.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

// {"index", "node", "name", "size", "address", "block_size", "page_size",
// "spare_size", "bad_blocks" (asked of the kernel block by block; none for a
// partition whose geometry the kernel does not show), "bad_block_count"
// (the kernel's attribute), "ecc_corrected", "ecc_failed", "writable",
// "flags", "flags_text"} of `e`. Throws ToolError when the kernel cannot
// say whether a block is bad.
nlohmann::json partition_info(const PartitionEntry& e);

}  // namespace kqhal::tools
