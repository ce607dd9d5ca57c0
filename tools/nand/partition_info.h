// One MTD partition as `nand info` lists it: its place, geometry, flags,
// ECC statistics and bad blocks, as data for the table, the JSON output and
// the unit report: all that mtdinfo shows of it, and the spare bytes free
// for users and the ECC's strength and step, which it does not.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

// {"index", "node", "name", "mtd_type", "size", "address", "block_size",
// "block_count", "page_size", "subpage_size", "spare_size",
// "spare_available" (oobavail; null when not shown), "ecc_strength",
// "ecc_step_size", "bitflip_threshold", "dev" ("90:30"), "bad_blocks"
// (asked of the kernel block by block; none for a partition whose geometry
// the kernel does not show), "bad_block_count" (their number),
// "kernel_bad_block_count" (the kernel's bad_blocks attribute, which counts
// what its boot scan and marks since found, and may differ), "bbt_blocks",
// "ecc_corrected", "ecc_failed", "writable", "flags", "flags_text"} of `e`.
// Throws ToolError when the kernel cannot say whether a block is bad.
nlohmann::json partition_info(const PartitionEntry& e);

}  // namespace kqhal::tools
