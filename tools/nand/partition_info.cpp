/*
 * Gathers one partition's attributes, its bad blocks as the kernel answers for them and its free
 * spare bytes into a single JSON object, keeping nothing between calls.
 */
#include "tools/nand/partition_info.h"

#include <string.h>

#include <mtd/mtd-abi.h>

#include <vector>

#include "mtd.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {

nlohmann::json partition_info(const PartitionEntry& e) {
  const MtdPartInfo& p = e.info;
  const MtdBlocks blocks(e.index, p.erasesize);
  // Zero or all-ones sizes count as unknown geometry. This keeps both divisions by the erase size
  // defined; such a partition gets an empty bad list and a block count of 0. A size of 0x100000
  // with 0x20000-byte blocks gives 8.
  const bool measured = p.erasesize != 0 && p.erasesize != 0xFFFFFFFFu && p.size != 0xFFFFFFFFu;
  const std::vector<uint32_t> bad = measured ? blocks.bad_blocks(p.size / p.erasesize) : std::vector<uint32_t>{};
  // A negative answer becomes null in the result, so it cannot be mistaken for a real count of 0.
  const int oobavail = Mtd_GetPartInfoIntItem(e.index, "oobavail");
  std::string type(p.type, strnlen(p.type, sizeof p.type));
  // The type must lose its trailing newline or blanks to match the names compared below: "nand\n"
  // has its last other character at 3, so 4 are kept. With nothing but blanks, npos + 1 wraps to 0
  // and the type is empty.
  type = type.substr(0, type.find_last_not_of("\n ") + 1);
  return {{"index", e.index},
          {"node", blocks.node()},
          {"name", e.name},
          {"mtd_type", type},
          {"size", p.size},
          {"address", p.offset},
          {"block_size", p.erasesize},
          {"block_count", measured ? p.size / p.erasesize : 0},
          {"page_size", p.writesize},
          {"subpage_size", p.subpagesize},
          {"spare_size", p.oobsize},
          {"spare_available", oobavail >= 0 ? nlohmann::json(oobavail) : nullptr},
          {"ecc_strength", p.ecc_strength},
          {"ecc_step_size", p.ecc_step_size},
          {"bitflip_threshold", p.bitflip_threshold},
          {"dev", std::to_string(p.dev_major) + ":" + std::to_string(p.dev_minor)},
          // NAND may have bad blocks, as mtdinfo's "Bad blocks are allowed"
          // judges it by the type.
          {"bad_blocks_allowed", type == "nand" || type == "mlc-nand"},
          {"bad_blocks", bad},
          {"bad_block_count", bad.size()},
          {"kernel_bad_block_count", p.bad_blocks},
          {"bbt_blocks", p.bbt_blocks},
          {"ecc_corrected", p.corrected_bits},
          {"ecc_failed", p.ecc_failures},
          {"writable", (p.flags & MTD_WRITEABLE) != 0},
          {"flags", p.flags},
          {"flags_text", hex_text(p.flags)}};
}


}  // namespace kqhal::tools
