// The comparison's table; see operations.h.
#include "vm/mtd_utils/operations.h"

#include <stdio.h>

#include <map>
#include <stdexcept>

namespace kqhal::vm::mtdcmp {
namespace {

using enum Aspect;

// What every write, erase and dump compares unless its entry says less.
const std::set<Aspect> kWriteAspects{kExit, kImage, kSkipped, kSkippedToStart, kMarked};
// Holding kImage here does more than add a comparison: changes_flash looks for it, so each
// operation with this set gets a pair of partitions of its own and has its flash read back after
// both runs.
const std::set<Aspect> kEraseAspects{kExit, kImage, kSkipped};
// Without kImage these operations count as leaving the flash alone and share one partition. With
// kOutput the guest records the name of the dump file, which the host then compares byte by byte.
const std::set<Aspect> kDumpAspects{kExit, kOutput, kEcc};

// The operations in the order they run: writes, erases, dumps, infos.
std::vector<Operation> table() {
  // The braces fill an Operation by position: id, text, fixture, input, the two command lines, the
  // aspects compared, the exit codes expected of mtd-utils and then of kqhal, the aspects expected
  // to differ, and the reason. An entry's place counts too: partitions() numbers the flash by it
  // and the guest seeds the input from it, so an entry put in the middle renames the partitions of
  // those after it. Placeholders such as {dev} must be whole arguments, because the guest replaces
  // only exact matches.
  std::vector<Operation> ops = {
      // ---- nandwrite and kqhal nand write ----
      {"write", "write 2 blocks and 3 pages from 0 over a bad block", Fixture::kFresh, {InputKind::kPages, 131},
       {"nandwrite", "{dev}", "{in}"}, {"kqhal", "nand", "write", "{name}", "-i", "{in}", "--force"},
       kWriteAspects, 0, 0, {}, ""},
      {"write-start", "write 1 block from page 1 (-s 0x800), on past the bad block", Fixture::kFresh,
       {InputKind::kPages, 64}, {"nandwrite", "-s", "0x800", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "-s", "0x800", "-i", "{in}", "--force"}, kWriteAspects, 0, 0, {}, ""},
      {"write-pad", "write 2 pages and 1000 bytes, the last page padded (-p)", Fixture::kFresh,
       {InputKind::kBytes, 2 * kPageSize + 1000}, {"nandwrite", "-p", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "-p", "-i", "{in}", "--force"}, kWriteAspects, 0, 0, {}, ""},
      {"write-oob", "write 3 pages with their spare bytes (-o), through the ECC", Fixture::kFresh,
       {InputKind::kPagesWithSpare, 3}, {"nandwrite", "-o", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "--oob", "-i", "{in}", "--force"}, kWriteAspects, 0, 0, {}, ""},
      {"write-raw", "write 3 pages with their spare bytes without ECC (-n -o)", Fixture::kFresh,
       {InputKind::kPagesWithSpare, 3}, {"nandwrite", "-n", "-o", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "-n", "--oob", "-i", "{in}", "--force"}, kWriteAspects, 0, 0, {}, ""},
      {"write-skip-to-start", "write 3 pages at good block 2 (--skip-bad-blocks-to-start -s 0x40000)",
       Fixture::kFresh, {InputKind::kPages, 3},
       {"nandwrite", "--skip-bad-blocks-to-start", "-s", "0x40000", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "--skip-bad-blocks-to-start", "-s", "0x40000", "-i", "{in}", "--force"},
       kWriteAspects, 0, 0, {}, ""},
      {"write-no-skip-bad", "write 2 blocks from 0 with -N, over the bad block", Fixture::kFresh,
       {InputKind::kPages, 128}, {"nandwrite", "-N", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "-N", "-i", "{in}", "--force"}, kWriteAspects, 0, 1, {kExit, kImage},
       "nandwrite -N programs the bad block as if it were good; kqhal never programs a block the kernel calls "
       "bad: its -N refuses, before writing anything, a range that meets one"},
      {"write-too-big", "write 4 blocks into 3 good ones", Fixture::kFresh, {InputKind::kPages, 256},
       {"nandwrite", "{dev}", "{in}"}, {"kqhal", "nand", "write", "{name}", "-i", "{in}", "--force"}, kWriteAspects,
       255, 1, {kExit, kImage, kSkipped},
       "kqhal measures the room the good blocks leave before it writes and refuses the input whole; nandwrite "
       "checks the input against the partition's size only, writes what fits and fails (exit 255) with the rest "
       "unwritten"},
      {"write-not-erased", "write 2 pages onto written pages", Fixture::kWritten, {InputKind::kPages, 2},
       {"nandwrite", "{dev}", "{in}"}, {"kqhal", "nand", "write", "{name}", "-i", "{in}", "--force"}, kWriteAspects, 0,
       1, {kExit, kImage},
       "kqhal refuses to program a page that is not erased; nandwrite programs on top of the old data (the cells "
       "keep the bits both writes leave, data and ECC bytes alike) and exits 0"},
      {"write-failing-page", "write 2 blocks over a page whose program fails", Fixture::kFailingProgram,
       {InputKind::kPages, 128}, {"nandwrite", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "-i", "{in}", "--force"}, {kExit, kImage, kSkipped, kMarked, kFailedPage},
       0, 1, {kExit, kImage},
       "kqhal stops at the failed program without --mark-bad, naming the page; nandwrite erases the failed block, "
       "leaves it good and erased in the data's way and writes on into the next blocks"},
      {"write-failing-page-mark-bad", "write 2 blocks over a page whose program fails, marking bad (-m)",
       Fixture::kFailingProgram, {InputKind::kPages, 128}, {"nandwrite", "-m", "{dev}", "{in}"},
       {"kqhal", "nand", "write", "{name}", "--mark-bad", "-i", "{in}", "--force"},
       {kExit, kImage, kSkipped, kMarked, kFailedPage}, 0, 0, {}, ""},
      // ---- flash_erase and kqhal nand erase ----
      {"erase", "erase the partition (flash_erase 0 0), over a bad block", Fixture::kWritten, {},
       {"flash_erase", "{dev}", "0", "0"}, {"kqhal", "nand", "erase", "{name}", "--force"}, kEraseAspects, 0, 0, {}, ""},
      {"erase-blocks", "erase 2 blocks from 0x40000 (a count of blocks)", Fixture::kWritten, {},
       {"flash_erase", "{dev}", "0x40000", "2"},
       {"kqhal", "nand", "erase", "{name}", "-s", "0x40000", "--blocks", "2", "--force"}, kEraseAspects, 0, 0, {}, ""},
      {"erase-to-end", "erase from the bad block to the end (a count of 0)", Fixture::kWritten, {},
       {"flash_erase", "{dev}", "0x20000", "0"},
       {"kqhal", "nand", "erase", "{name}", "-s", "0x20000", "--blocks", "0", "--force"}, kEraseAspects, 0, 0, {}, ""},
      {"erase-inside-block", "erase 1 block from 0x40800, inside block 2", Fixture::kWritten, {},
       {"flash_erase", "{dev}", "0x40800", "1"},
       {"kqhal", "nand", "erase", "{name}", "-s", "0x40800", "--blocks", "1", "--force"}, kEraseAspects, 0, 2,
       {kExit, kImage},
       "kqhal refuses an erase offset inside a block (a usage error); flash_erase rounds it down to the block's "
       "start and erases the whole block"},
      {"erase-no-skip-bad", "erase the partition with -N, over the bad block", Fixture::kWritten, {},
       {"flash_erase", "-N", "{dev}", "0", "0"}, {"kqhal", "nand", "erase", "{name}", "-N", "--force"}, kEraseAspects,
       0, 1, {kExit, kImage},
       "flash_erase -N asks the kernel to erase the bad block too (the kernel refuses) and erases the good ones; "
       "kqhal's -N refuses, before erasing anything, a range that holds a bad block"},
      {"erase-failing", "erase the partition, one of whose blocks fails every erase", Fixture::kFailingErase, {},
       {"flash_erase", "{dev}", "0", "0"}, {"kqhal", "nand", "erase", "{name}", "--force"}, kEraseAspects, 0, 1,
       {kExit}, "kqhal exits 1 when an erase failed; flash_erase reports it and exits 0"},
  };
  // ---- nanddump and kqhal nand dump: the six ways with bad blocks ----
  struct Way {
    // The two tools' words for the same treatment of a bad block; nanddump's goes after --bb= and
    // kqhal's after --bad-blocks=.
    const char *nanddump, *kqhal;
  };
  // Three ways, each without and with spare bytes, make six operations. Their ids come from
  // kqhal's word, as in dump-pad and dump-pad-oob, and the host's test of the ECC reports looks up
  // dump-pad by that id.
  for (const Way w : {Way{"padbad", "pad"}, Way{"skipbad", "skip"}, Way{"dumpbad", "dump"}}) {
    for (const bool spare : {false, true}) {
      // The dump source holds an uncorrectable page, on which kqhal exits 1 unless told otherwise.
      // With --ignore-ecc both tools are expected to exit 0, and dump-uncorrectable below covers
      // the case without it.
      Operation op{std::string("dump-") + w.kqhal + (spare ? "-oob" : ""),
                   std::string("dump the partition, --bb=") + w.nanddump + (spare ? " with spare bytes (-o)" : "") +
                       ", uncorrectable pages accepted",
                   Fixture::kDumpSource, {},
                   {"nanddump", std::string("--bb=") + w.nanddump, "-f", "{out}", "{dev}"},
                   {"kqhal", "nand", "dump", "{name}", "-o", "{out}", std::string("--bad-blocks=") + w.kqhal, "--ignore-ecc"},
                   kDumpAspects, 0, 0, {}, ""};
      if (spare) {
        // Position 1 is just behind the program's name. The name has to stay first, because the
        // guest turns argv[0] into a path and the host picks the report's parser by it.
        op.mtd_utils.insert(op.mtd_utils.begin() + 1, "--oob");
        op.kqhal.push_back("--oob");
      }
      ops.push_back(op);
    }
  }
  // None of these compares kImage, so they take no partitions and may run in any order among
  // themselves on the shared ones. dump-garbage compares neither the dump file nor the ECC counts,
  // since a page of random bytes gives both tools different ones; the uncorrectable offset is what
  // stays the same.
  const std::vector<Operation> dumps = {
      {"dump-noecc", "dump the partition raw with spare bytes (-n -o --bb=dumpbad)", Fixture::kDumpSource, {},
       {"nanddump", "-n", "--oob", "--bb=dumpbad", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "-n", "--oob", "--bad-blocks=dump", "-o", "{out}"}, kDumpAspects, 0, 0, {}, ""},
      {"dump-default", "dump the partition, bad blocks as each tool does unasked", Fixture::kDumpSource, {},
       {"nanddump", "-f", "{out}", "{dev}"}, {"kqhal", "nand", "dump", "{name}", "-o", "{out}", "--ignore-ecc"},
       kDumpAspects, 0, 0, {kOutput},
       "unasked, kqhal pads a bad block with 0xff, so that each byte lies in the file where it lies in the "
       "partition; nanddump leaves bad blocks out (--bb=skipbad)"},
      {"dump-uncorrectable", "dump the partition, an uncorrectable page in it", Fixture::kDumpSource, {},
       {"nanddump", "--bb=padbad", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "--bad-blocks=pad", "-o", "{out}"}, kDumpAspects, 0, 1,
       {kExit}, "kqhal exits 1 when a page could not be corrected (--ignore-ecc accepts it); nanddump reports it and exits 0"},
      {"dump-range", "dump 3 pages from 0x1f000 over the bad block, skipped (-s -l --bb=skipbad)",
       Fixture::kDumpSource, {}, {"nanddump", "-s", "0x1f000", "-l", "0x3000", "--bb=skipbad", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "-s", "0x1f000", "-l", "0x3000", "--bad-blocks=skip", "-o", "{out}"},
       kDumpAspects, 0, 0, {}, ""},
      {"dump-part-page", "dump 0x100 bytes from 0x800 (-l inside a page)", Fixture::kDumpSource, {},
       {"nanddump", "-s", "0x800", "-l", "0x100", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "-s", "0x800", "-l", "0x100", "-o", "{out}"}, kDumpAspects, 0, 0, {}, ""},
      {"dump-range-in-bad-block", "dump 1 page from the bad block's start, skipped (-s 0x20000 -l 0x800)",
       Fixture::kDumpSource, {}, {"nanddump", "-s", "0x20000", "-l", "0x800", "--bb=skipbad", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "-s", "0x20000", "-l", "0x800", "--bad-blocks=skip", "-o", "{out}"},
       kDumpAspects, 0, 0, {}, ""},
      {"dump-start-in-bad-block", "dump 1 page from inside the bad block, skipped (-s 0x20800 -l 0x800)",
       Fixture::kDumpSource, {}, {"nanddump", "-s", "0x20800", "-l", "0x800", "--bb=skipbad", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "-s", "0x20800", "-l", "0x800", "--bad-blocks=skip", "-o", "{out}"},
       kDumpAspects, 0, 0, {kOutput},
       "from a start inside a skipped bad block nanddump steps a whole block, so it reads the next good block from "
       "the same place within it and leaves out the pages before; kqhal reads that block from its start"},
      {"dump-skip-to-start", "dump 1 block at good block 2 (--skip-bad-blocks-to-start -s 0x40000)",
       Fixture::kDumpSource, {},
       {"nanddump", "--skip-bad-blocks-to-start", "-s", "0x40000", "-l", "0x20000", "-f", "{out}", "{dev}"},
       {"kqhal", "nand", "dump", "{name}", "--skip-bad-blocks-to-start", "-s", "0x40000", "-l", "0x20000", "-o",
        "{out}"},
       {kExit, kOutput, kEcc, kSkippedToStart}, 0, 0, {}, ""},
      {"dump-garbage", "dump a block with a page that reads back garbage", Fixture::kGrave, {},
       {"nanddump", "-f", "{out}", "{dev}"}, {"kqhal", "nand", "dump", "{name}", "-o", "{out}", "--ignore-ecc"},
       {kExit, kEccOffsets}, 0, 0, {}, ""},
      // ---- mtdinfo and kqhal nand info ----
      {"info", "the partition's facts and bad blocks (mtdinfo -M)", Fixture::kDumpSource, {},
       {"mtdinfo", "-M", "{dev}"}, {"kqhal", "--json", "nand", "info", "{name}"}, {kExit, kInfo}, 0, 0, {}, ""},
      {"info-read-only", "a read-only partition's facts", Fixture::kReadOnly, {}, {"mtdinfo", "{dev}"},
       {"kqhal", "--json", "nand", "info", "{name}"}, {kExit, kInfo}, 0, 0, {}, ""},
  };
  // Added behind the writes and erases, so the numbers in the names of their partitions do not
  // depend on how many dumps there are.
  ops.insert(ops.end(), dumps.begin(), dumps.end());
  return ops;
}

}  // namespace

// The words the host prints for an aspect. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out an aspect added without a name.
const char* aspect_name(Aspect a) {
  switch (a) {
    case kExit: return "exit code";
    case kImage: return "flash left";
    case kOutput: return "dump file";
    case kEcc: return "ECC report";
    case kEccOffsets: return "ECC report's offsets";
    case kSkipped: return "bad blocks skipped";
    case kSkippedToStart: return "bad blocks passed to the start";
    case kMarked: return "blocks marked bad";
    case kFailedPage: return "page of the failed program";
    case kInfo: return "partition facts";
  }
  // Reached only by a value that matches no case above.
  return "?";
}

// The numbers count from the start of the partition, not of the chip; layout_shell adds the
// partition's place. By position they are the blocks, the factory-bad blocks, the page whose
// program fails, the block whose erase fails, the garbage page and the read-only flag, with -1 for
// none. The failing program is page 1 * 64 + 5 = 69, the sixth page of block 1.
const FixtureFacts& facts(Fixture f) {
  static const std::map<Fixture, FixtureFacts> all = {
      {Fixture::kFresh, {4, {1}}},
      {Fixture::kWritten, {4, {1}}},
      {Fixture::kFailingProgram, {4, {}, 1 * kPagesPerBlock + 5}},
      {Fixture::kFailingErase, {4, {}, -1, 1}},
      {Fixture::kDumpSource, {4, {1}}},
      {Fixture::kGrave, {1, {}, -1, -1, 2}},
      {Fixture::kReadOnly, {1, {}, -1, -1, -1, true}},
  };
  // A fixture without an entry throws std::out_of_range here instead of passing for one with no
  // blocks.
  return all.at(f);
}

// Built at the first call and constant from then on, so its elements keep their addresses.
// partitions_of relies on that to work out an operation's number.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = table();
  return ops;
}

// Comparing kImage is the sign that an operation writes or erases. Dropping it from such an entry
// would send both tools to the shared dump partition and spoil it for the dumps that follow.
bool changes_flash(const Operation& op) { return op.compared.count(Aspect::kImage) != 0; }

// Lays the partitions end to end on the chip, a pair for each operation that changes flash and
// then the shared ones. layout_shell gives only sizes, in this same order, so the first chip
// blocks counted here hold only while there are no gaps and the order is kept.
const std::vector<Partition>& partitions() {
  static const std::vector<Partition> all = [] {
    std::vector<Partition> p;
    // The next free chip block. With four blocks each, op01m starts at 0, op01k at 4 and op02m at
    // 8.
    uint32_t at = 0;
    auto add = [&](const std::string& name, Fixture f) {
      p.push_back({name, f, at, facts(f).blocks});
      at += facts(f).blocks;
    };
    const std::vector<Operation>& ops = operations();
    // The number is the place in the whole table, counted from 1, not a count of the operations
    // that change flash. partitions_of derives the same number, so the two must change together.
    for (size_t i = 0; i < ops.size(); ++i) {
      if (!changes_flash(ops[i])) continue;
      char name[32];
      snprintf(name, sizeof name, "op%02zu", i + 1);
      // The m twin is for mtd-utils and the k twin for kqhal. Both have the same fixture, so the
      // tools start from equal flash and neither sees what the other left.
      add(std::string(name) + "m", ops[i].fixture);
      add(std::string(name) + "k", ops[i].fixture);
    }
    // Dumps and infos only read, so both tools can use the same partition one after the other.
    add("dumps", Fixture::kDumpSource);
    add("grave", Fixture::kGrave);
    add("rdonl", Fixture::kReadOnly);
    // Left out of the guest's preparation and used by it instead: there it programs the dump
    // source's two flipped pages through the ECC, to read back the ECC bytes the kernel made.
    add("scrat", Fixture::kFresh);
    return p;
  }();
  return all;
}

// Finds the partition by its exact name. The reference is into the static list, so it stays good
// after the call.
const Partition& partition(const std::string& name) {
  for (const Partition& p : partitions()) {
    if (p.name == name) return p;
  }
  // Getting here from partitions_of would mean that its names and those made in partitions() no
  // longer agree.
  throw std::out_of_range("no comparison partition " + name);
}

// The partitions for mtd-utils and for kqhal, in that order, which the guest relies on when it
// takes the pair apart. The pointers are into the static list and are not the caller's to free.
std::pair<const Partition*, const Partition*> partitions_of(const Operation& op) {
  const std::vector<Operation>& ops = operations();
  if (changes_flash(op)) {
    char name[32];
    // The number comes from the operation's address, so `op` must be an element of operations()
    // itself; a copy would give a meaningless number. For erase, at index 11, it is 12, and the
    // pair is op12m and op12k.
    snprintf(name, sizeof name, "op%02zu", static_cast<size_t>(&op - ops.data()) + 1);
    return {&partition(std::string(name) + "m"), &partition(std::string(name) + "k")};
  }
  // Any fixture other than the grave and the read-only one falls to the dump source, so a new
  // reading operation with a fixture of its own needs a partition and a case here.
  const char* shared = op.fixture == Fixture::kGrave ? "grave" : op.fixture == Fixture::kReadOnly ? "rdonl" : "dumps";
  return {&partition(shared), &partition(shared)};
}

// Turns the partitions and their fixtures into shell assignments that describe the chip. Bad and
// failing places are numbered from the start of the chip here, so each is moved by its partition's
// first block.
std::string layout_shell() {
  std::string parts, bad, weak_blocks, weak_pages, grave;
  auto add = [](std::string& list, uint32_t n, const char* suffix) {
    list += (list.empty() ? "" : ",") + std::to_string(n) + suffix;
  };
  for (const Partition& p : partitions()) {
    const FixtureFacts& f = facts(p.fixture);
    // One entry in the form of the kernel's mtdparts, size in KiB and then name: four blocks of
    // 128 KiB give 512k(op01m), and the read-only partition gives 128k(rdonl)ro.
    parts += (parts.empty() ? "" : ",") + std::to_string(p.blocks * kBlockSize / 1024) + "k(" + p.name + ")" +
             (f.read_only ? "ro" : "");
    // Block 1 of op01m, op01k and op02m becomes chip blocks 1, 5 and 9.
    for (uint32_t b : f.factory_bad) add(bad, p.first_chip_block + b, "");
    // ":0": from the first erase or program on, every one fails; a grave
    // page reads garbage from its first read on.
    if (f.failing_erase_block >= 0) add(weak_blocks, p.first_chip_block + f.failing_erase_block, ":0");
    // A page moves by its partition's first block times the pages in a block. For op10m, which
    // starts at chip block 72, page 69 becomes 72 * 64 + 69 = 4677. The host's test takes the same
    // offset away again from the page nandsim logs.
    if (f.failing_program_page >= 0) add(weak_pages, p.first_chip_block * kPagesPerBlock + f.failing_program_page, ":0");
    if (f.grave_page >= 0) add(grave, p.first_chip_block * kPagesPerBlock + f.grave_page, ":0");
  }
  // The partition list is quoted because its parentheses mean something to the shell; the other
  // values hold only digits, commas and colons. An empty list leaves nothing after the equals
  // sign, which sets the variable to an empty value.
  return "CMP_PARTS='" + parts + "'\nCMP_BAD_BLOCKS=" + bad + "\nCMP_WEAK_BLOCKS=" + weak_blocks +
         "\nCMP_WEAK_PAGES=" + weak_pages + "\nCMP_GRAVE_PAGES=" + grave + "\n";
}

}  // namespace kqhal::vm::mtdcmp
