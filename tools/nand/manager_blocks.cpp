/*
 * Derives the blocks at the tail of a partition that belong to the manager from the block count
 * alone, and words them for refusal messages.
 */
#include "tools/nand/manager_blocks.h"

namespace kqhal::tools {
namespace {

constexpr uint32_t kCopyBlocks = 4;

// "47" or "47-49".
std::string range_text(uint32_t first, uint32_t end) {
  return end - first == 1 ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(end - 1);
}

}  // namespace

std::string ManagerBlocks::text() const {
  const uint32_t spares = first_copy - first_spare;
  return std::string(spares == 1 ? "spare block " : "spare blocks ") + range_text(first_spare, first_copy) +
         " and table copies " + range_text(first_copy, end);
}

std::optional<ManagerBlocks> manager_blocks_of(const NandPartition& p) {
  if (p.managed() || p.kernel_name() != "raw") return std::nullopt;
  const uint32_t n = p.block_count();
  // For 52 blocks, 156 / 100 gives 1, which is not above 4, so one spare remains: {47, 48, 52}.
  // For 400 blocks it gives 12, so 8 spares: {388, 396, 400}.
  const uint32_t reserved = static_cast<uint16_t>(n * 3 / 100);
  const uint32_t spares = reserved > kCopyBlocks ? reserved - kCopyBlocks : 1;
  // At least one ordinary block must be left in front of the spares, so 6 blocks is the smallest
  // size accepted.
  if (n < spares + kCopyBlocks + 1) return std::nullopt;  // too small for the manager
  return ManagerBlocks{n - kCopyBlocks - spares, n - kCopyBlocks, n};
}

std::string manager_blocks_ways() {
  return "--bbm goes through the manager; --manager-blocks changes them too, and the manager then forgets its remaps";
}

std::string manager_blocks_reason(const ManagerBlocks& m) {
  return "they hold the bad-block manager's " + m.text() + " (" + manager_blocks_ways() + ")";
}

}  // namespace kqhal::tools
