// The comparison of kqhal's NAND commands with Debian's mtd-utils on the
// guest's kernel: the operations compared, the flash each starts from, and
// what the comparison expects of each pair. One table for both sides: the
// guest program lays out the chip from it and runs every pair
// (guest_compare.h), the host judges the results it brought back
// (mtd_utils_vm_test.cpp).
//
// Each pair runs from the same starting state. An operation that changes
// the flash gets two partitions of the same fixture (the same faults at the
// same places, prepared alike), one for each tool; one that only reads
// runs both tools on one partition. The chip is loaded once for the whole
// comparison, so nothing else has touched a partition before its pair.
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

namespace kqhal::vm::mtdcmp {

inline constexpr uint32_t kPageSize = 2048;
inline constexpr uint32_t kSpareSize = 64;
inline constexpr uint32_t kPagesPerBlock = 64;
inline constexpr uint32_t kBlockSize = kPageSize * kPagesPerBlock;

// What a partition holds and which of its places fail (block and page
// numbers within the partition).
enum class Fixture {
  kFresh,           // 4 blocks erased, block 1 bad from the factory
  kWritten,         // 4 blocks, block 1 bad from the factory, data in blocks 0, 2 and 3
  kFailingProgram,  // 4 blocks erased; page 5 of block 1 fails every program
  kFailingErase,    // 4 blocks of data; every erase of block 1 fails
  kDumpSource,      // 4 blocks of data, block 1 bad from the factory (with data); in block 2
                    // page 3 holds one flipped bit (corrected at every read), page 6 two
                    // flipped bits in each of two ECC steps (uncorrectable)
  kGrave,           // 1 block, pages 0-3 written; page 2 reads back garbage once programmed
  kReadOnly,        // 1 block, read-only
};

struct FixtureFacts {
  uint32_t blocks;
  std::vector<uint32_t> factory_bad;
  int failing_program_page = -1;  // page number in the partition, or -1
  int failing_erase_block = -1;
  int grave_page = -1;
  bool read_only = false;
};
const FixtureFacts& facts(Fixture f);

// The pages of the dump source the ECC corrects or cannot correct, and how
// many bit flips or failed steps each read of them counts.
inline constexpr uint32_t kCorrectedPage = 2 * kPagesPerBlock + 3;
inline constexpr uint32_t kCorrectedFlips = 1;
inline constexpr uint32_t kUncorrectablePage = 2 * kPagesPerBlock + 6;
inline constexpr uint32_t kUncorrectableSteps = 2;

// The input file a write reads.
enum class InputKind { kNone, kPages, kBytes, kPagesWithSpare };
struct Input {
  InputKind kind = InputKind::kNone;
  uint32_t count = 0;  // pages, or bytes
};

// What the judge compares of a pair.
enum class Aspect {
  kExit,          // the exit codes
  kImage,         // the flash the tools leave: every page's data and spare bytes, raw, and the bad blocks
  kOutput,        // the dump's file, byte for byte
  kEcc,           // the ECC report: "ECC: N corrected|uncorrectable bitflip(s) at offset 0x..." lines
  kEccOffsets,    // the pages the ECC report calls uncorrectable (a page of garbage gives random counts,
                  // and a step of it may pass for one corrected flip)
  kSkipped,       // the bad blocks the tool says it skipped in the range
  kSkippedToStart,  // those it says it passed on the way to the start (--skip-bad-blocks-to-start)
  kMarked,        // the blocks the tool marked bad
  kFailedPage,    // the page a failed program is blamed on
  kInfo,          // mtdinfo's fields against kqhal nand info's
};
const char* aspect_name(Aspect a);

struct Operation {
  std::string id;
  std::string what;
  Fixture fixture;
  Input input;
  // Command lines: {dev} the partition's node, {name} its name, {in} the
  // input file, {out} the output file.
  std::vector<std::string> mtd_utils;
  std::vector<std::string> kqhal;
  std::set<Aspect> compared;
  int mtd_utils_exit, kqhal_exit;  // as expected
  std::set<Aspect> differ;         // as expected: empty when they agree
  std::string reason;              // why they differ
};

const std::vector<Operation>& operations();

// Whether the operation changes the flash (and so has a partition per tool).
bool changes_flash(const Operation& op);

// One partition of the comparison's chip.
struct Partition {
  std::string name;  // five characters, no name the prefix of another
  Fixture fixture;
  uint32_t first_chip_block;
  uint32_t blocks;
};

// The chip's partitions, from chip block 0: per operation that changes the
// flash two ("opNNm" for mtd-utils, "opNNk" for kqhal, NN its place in the
// table from 01), one per fixture read by the others ("dumps", "grave",
// "rdonl"), and a scratch partition where the dump source's ECC bytes are made
// ("scrat").
const std::vector<Partition>& partitions();
const Partition& partition(const std::string& name);
// The partitions an operation's tools work on: mtd-utils', kqhal's (the
// same for one that only reads).
std::pair<const Partition*, const Partition*> partitions_of(const Operation& op);

// The chip's layout as guest_mtd_utils.sh loads it: shell assignments of
// CMP_PARTS (cmdlinepart's list), CMP_BAD_BLOCKS, CMP_WEAK_BLOCKS,
// CMP_WEAK_PAGES and CMP_GRAVE_PAGES (nandsim's parameters, chip numbers).
std::string layout_shell();

}  // namespace kqhal::vm::mtdcmp
