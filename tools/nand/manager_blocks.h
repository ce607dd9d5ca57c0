// The blocks of "raw" the bad-block manager keeps for itself, as a plain
// command sees them: its spare blocks and the four blocks of its remap
// table copies, at the end of the partition (manager_view.h shows what
// they hold). A plain erase or write of "raw" that reached them would
// erase the table and the spares' contents: the manager would forget its
// remaps and put failing blocks back in use. So plain commands leave them
// alone unless --manager-blocks names them; --bbm goes through the
// manager, which never shows them.
//
// The manager's region is the whole of "raw"; of its N blocks, M = N * 3 /
// 100 (fractions dropped) are the manager's when M is more than 4 (the
// last 4 for the table copies, the rest spares), else 5 (one spare). The
// layout is computed here from the partition's size, not from a table
// loaded by a managed open: a plain command does not open the manager.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

struct ManagerBlocks {
  uint32_t first_spare = 0;  // the first spare block
  uint32_t first_copy = 0;   // the first of the 4 table copy blocks
  uint32_t end = 0;          // one past the last (the partition's block count)

  bool contains(uint32_t block) const { return block >= first_spare && block < end; }
  // "spare block 47 and table copies 48-51".
  std::string text() const;
};

// The manager's blocks of `p` when it is "raw" opened plainly; nothing for
// any other partition, or for "raw" through the manager.
std::optional<ManagerBlocks> manager_blocks_of(const NandPartition& p);

// Why a plain command leaves them alone, for its messages: "they hold the
// bad-block manager's spare block 47 and table copies 48-51 (--bbm goes
// through the manager; --manager-blocks changes them too, and the manager
// then forgets its remaps)".
std::string manager_blocks_reason(const ManagerBlocks& m);
// The ways past them: "--bbm goes through the manager; --manager-blocks
// changes them too, and the manager then forgets its remaps".
std::string manager_blocks_ways();

}  // namespace kqhal::tools
