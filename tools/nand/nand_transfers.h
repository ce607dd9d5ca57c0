// Erasing, writing and dumping a NAND partition the way the MTD utilities
// handle bad blocks (flash_erase, nandwrite, nanddump):
//
// - erase skips bad blocks with a notice per block and succeeds when every
//   good block was erased; with skip_bad off it refuses, before erasing
//   anything, a range that holds a bad block.
// - write skips bad blocks and puts the data into the next good ones (a
//   start inside a bad block moves to the start of the next good block, as
//   nandwrite does); it refuses, before writing anything, data that the
//   good blocks left cannot hold, a page in its way that is not erased, and
//   with skip_bad off a range that meets a bad block. It programs page by
//   page, so a failed program names the page the kernel failed.
// - dump reads page by page, and reports each page whose read the ECC
//   corrected or could not correct, from the kernel's statistics before and
//   after the read, in nanddump's words ("ECC: 1 corrected bitflip(s) at
//   offset 0x000a0000"); bad blocks are skipped (and the range read on past
//   them by as many bytes as it covered of them, as nanddump does), padded
//   with 0xFF (data and spare bytes) or read as they are, with a notice per
//   block. A range that ends inside a page ends the dump there (the spare
//   bytes of that page, when dumped, whole), as nanddump -l does.
// - mark_bad (plain partitions, as nandwrite --markbad): a good block whose
//   erase or program the flash reported failed is marked bad; the erase
//   goes on, the write goes on in the next good block. A refusal before any
//   request (a page not erased) is the user's mistake, not the flash's, and
//   never marks a block.
// - plain "raw": the bad-block manager's spare and table blocks
//   (manager_blocks.h) are left alone unless manager_blocks is given.
// Through the bad-block manager the manager's own view decides what is bad
// (nand_partition.h), and a block the manager moves onto a spare while it
// erases or writes is reported.
//
// Every function throws ToolError for a failure, naming the block or page,
// with what it had done before in the message and its details, and
// Interrupted after Ctrl-C (between two pages or blocks).
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>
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
// "skipped_blocks", "marked_bad", "left_alone" (the manager's blocks a
// plain erase of "raw" did not touch) and "remapped" lists.
struct BlockReport {
  std::vector<uint32_t> skipped, marked_bad, left_alone;
  nlohmann::json remapped = nlohmann::json::array();
  nlohmann::json json() const;
};

// Erases the `count` blocks from `first`. Returns the blocks erased;
// `report` gets the rest.
std::vector<uint32_t> erase_blocks(Session& s, NandPartition& p, uint32_t first, uint32_t count,
                                   const BadBlockPolicy& policy, bool manager_blocks, BlockReport& report);

struct WriteOptions {
  BadBlockPolicy policy;
  bool spare = false;           // the input holds each page followed by its spare bytes
  bool raw = false;             // without ECC (raw_pages.h)
  bool manager_blocks = false;  // plain "raw": into the manager's blocks too
};

struct WriteResult {
  std::vector<uint32_t> blocks;  // where the data went, in order
  uint32_t offset = 0;           // where its first page went
};

// Writes `input` (whole pages, each followed by its spare bytes with
// o.spare) from byte `offset` (page-aligned); `name` names the input in
// messages.
WriteResult write_pages(Session& s, NandPartition& p, uint32_t offset, const std::vector<uint8_t>& input,
                        const std::string& name, const WriteOptions& o, BlockReport& report);

struct DumpOptions {
  bool spare = false;  // each page followed by its spare bytes
  bool raw = false;    // without ECC (raw_pages.h): nothing corrected, nothing counted
  BadBlockDump mode = BadBlockDump::kPad;
  uint32_t offset = 0;                // page-aligned
  std::optional<uint32_t> length;     // to the end when none; a last page cut there (its spare bytes whole)
};

// One page whose read the ECC corrected, or could not correct.
struct EccEvent {
  uint32_t offset = 0;  // in the partition
  uint32_t steps = 0;   // bit flips corrected, or steps it could not correct (the statistics' delta)
};

struct DumpResult {
  uint64_t bytes = 0;
  uint32_t end = 0;  // one past the last byte of the partition covered
  std::vector<uint32_t> bad;
  std::vector<EccEvent> corrected, uncorrectable;
  // "bytes", "end", "bad_blocks", "ecc": {"corrected", "uncorrectable"},
  // each a list of {"offset", "page", "bitflips"}.
  nlohmann::json json(uint32_t page_size) const;
};

// Dumps the range into `out`.
DumpResult dump_pages(Session& s, NandPartition& p, DataOutput& out, const DumpOptions& o);

// The offset that lies `offset` bytes into the good blocks of `p` (bad
// blocks before it not counted), as --skip-bad-blocks-to-start reads a
// start address; `passed` gets the bad blocks on the way.
uint32_t good_block_offset(const NandPartition& p, uint32_t offset, std::vector<uint32_t>& passed);

// "block 6", "blocks 6, 7 and 9", "blocks 7-40": blocks for a summary.
std::string blocks_text(const std::vector<uint32_t>& blocks);

}  // namespace kqhal::tools
