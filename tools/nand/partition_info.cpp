#include "tools/nand/partition_info.h"

#include <mtd/mtd-abi.h>

#include <vector>

#include "tools/cli/text_units.h"

namespace kqhal::tools {

nlohmann::json partition_info(const PartitionEntry& e) {
  const MtdPartInfo& p = e.info;
  const MtdBlocks blocks(e.index, p.erasesize);
  const bool measured = p.erasesize != 0 && p.erasesize != 0xFFFFFFFFu && p.size != 0xFFFFFFFFu;
  const std::vector<uint32_t> bad = measured ? blocks.bad_blocks(p.size / p.erasesize) : std::vector<uint32_t>{};
  return {{"index", e.index},           {"node", blocks.node()},           {"name", e.name},
          {"size", p.size},             {"address", p.offset},           {"block_size", p.erasesize},
          {"page_size", p.writesize},   {"spare_size", p.oobsize},       {"bad_blocks", bad},
          {"bad_block_count", p.bad_blocks}, {"ecc_corrected", p.corrected_bits},
          {"ecc_failed", p.ecc_failures}, {"writable", (p.flags & MTD_WRITEABLE) != 0},
          {"flags", p.flags},           {"flags_text", hex_text(p.flags)}};
}

}  // namespace kqhal::tools
