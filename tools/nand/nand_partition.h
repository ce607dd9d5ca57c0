// One NAND partition as a kqhal command works on it, block by block.
//
// Plain, a command sees the partition's own erase blocks, and a block is
// bad when the kernel says so (MEMGETBADBLOCK on /dev/mtdN, as the MTD
// utilities ask: factory marks and blocks marked bad since). Through the
// bad-block manager ("raw" only), it sees the manager's logical blocks,
// and the manager's own view applies: a logical block stands on the block
// its remap table puts behind it (its spare, once remapped), and it is bad
// when that block is. The library reads, writes and erases; the tool asks
// the kernel only about bad blocks, through the same kernel boundary as
// the library, so a simulated board answers as a real one does.
#pragma once

#include <stdint.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <mtd/mtd-abi.h>

#include "kqhal_nand.h"
#include "mtd.h"
#include "nandbbm.h"
#include "sim/kernel/boundary.h"

namespace kqhal::tools {

// The kernel's answers about the blocks of /dev/mtd<index>: which are bad,
// and marking one bad. Needs no library handle, so it serves read-only
// partitions too.
class MtdBlocks {
 public:
  MtdBlocks(int index, uint32_t block_size) : index_(index), block_size_(block_size) {}
  std::string node() const { return "/dev/mtd" + std::to_string(index_); }
  // Whether partition block `block` is bad. A partition whose kernel has
  // no bad-block notion (EOPNOTSUPP, NOR flash) has none. Throws
  // ToolError when the kernel cannot answer.
  bool is_bad(uint32_t block) const;
  // Every bad block of the first `count`, ascending.
  std::vector<uint32_t> bad_blocks(uint32_t count) const;
  // Marks `block` bad (MEMSETBADBLOCK).
  void mark_bad(uint32_t block) const;
  // The partition's ECC statistics now (ECCGETSTATS): false when the
  // kernel does not count them.
  bool ecc_stats(mtd_ecc_stats& stats) const;

 private:
  // Opens the node for the queries, once. Throws ToolError.
  void open_for_queries() const;

  int index_;
  uint32_t block_size_;
  mutable os::UniqueFd query_fd_;
};

class NandPartition {
 public:
  // Opens `name` (found as the library finds it: the first /proc/mtd name
  // that begins with it), through the manager when `managed`. Throws
  // ToolError.
  NandPartition(const std::string& name, bool managed);
  ~NandPartition();
  NandPartition(const NandPartition&) = delete;
  NandPartition& operator=(const NandPartition&) = delete;

  // The name as asked, and as the kernel lists the partition.
  const std::string& name() const { return name_; }
  const std::string& kernel_name() const { return kernel_name_; }
  int mtd_index() const { return index_; }
  std::string node() const { return "/dev/mtd" + std::to_string(index_); }
  // "\"raw\" (/dev/mtd15)": the partition as messages name it.
  std::string label() const { return "\"" + name_ + "\" (" + node() + ")"; }
  bool managed() const { return managed_; }
  NandHandle* handle() const { return handle_; }
  // Size is the usable length: the manager's logical part when managed.
  const NandInfo& geometry() const { return geometry_; }
  uint32_t block_size() const { return geometry_.BlockSize; }
  uint32_t block_count() const { return geometry_.Size / geometry_.BlockSize; }

  // The partition block that holds `block` now: the block itself, or the
  // one the remap table puts behind a managed logical block.
  uint32_t physical_block(uint32_t block) const;
  // Whether `block` is bad (see the file comment; MtdBlocks::is_bad).
  bool is_bad(uint32_t block) const;
  // Every bad block, ascending.
  std::vector<uint32_t> bad_blocks() const;
  // Marks partition block `block` bad (MEMSETBADBLOCK). Plain partitions.
  void mark_bad(uint32_t block);
  // The ECC statistics of the partition's MTD device (MtdBlocks::ecc_stats).
  bool ecc_stats(mtd_ecc_stats& stats) const { return blocks_->ecc_stats(stats); }
  // A plain erase or write of the partition the bad-block manager serves
  // would change blocks a manager in another process has in its table:
  // for that partition, holds a shared flock of its device (a managed open
  // takes it exclusively) until this object goes, so no manager starts
  // meanwhile and other plain writers still may; throws ToolError ending
  // in `nothing_done` while a manager in another process holds it. Other
  // partitions need nothing.
  void keep_manager_out(const std::string& nothing_done);

  // The manager's remap table of a managed partition, as it stands now.
  const NandBbmInfo* table() const;
  // The table's entries now, to compare with after an operation.
  std::vector<NandBbmReMapBlk> entries() const;
  // What changed in the table since `before`: one {"block" (logical),
  // "spare_block", "entry"} per logical block moved onto a spare.
  nlohmann::json remaps_since(const std::vector<NandBbmReMapBlk>& before) const;
  // The partition block of spare entry `entry`.
  uint32_t spare_block(uint32_t entry) const;

  // "block 8 at 0x00100000" (a managed one names the block behind it).
  std::string block_text(uint32_t block) const;
  // {"name", "node", "index", "managed"}.
  nlohmann::json json() const;

 private:
  std::string name_, kernel_name_;
  bool managed_;
  int index_ = -1;
  NandHandle* handle_ = nullptr;
  NandInfo geometry_{};
  std::unique_ptr<MtdBlocks> blocks_;
  os::UniqueFd manager_lock_;
};

// A partition the kernel lists, with its attributes.
struct PartitionEntry {
  int index = 0;
  std::string name;  // without the attribute's newline
  MtdPartInfo info{};
};

// Every partition the kernel lists, by MTD number.
std::vector<PartitionEntry> list_partitions();

// The flash id the library gives the managed region of MTD partition
// `mtd_index` (11 for MTD 15, the board's "raw").
int bbm_flash_id(int mtd_index);

}  // namespace kqhal::tools
