// kqhal sim init DIR: makes a simulated board in a directory; kqhal sim
// capture DIR: makes one from the board the tool runs on.
#include <filesystem>
#include <string>
#include <vector>

#include "tools/capture/capture.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

// The options of `sim init` as the command line fills them, before plan_of checks them. The sector
// counts are text so that an empty string can mean "not given", which leaves the plan's default
// size in place.
struct InitArgs {
  std::string dir;
  uint32_t sector_size = 512;
  std::string sata_sectors, usb_sectors, card_sectors, mmc_sectors;
  uint32_t nand_blocks = 64;
  std::vector<uint32_t> bad_blocks, failing_erases, failing_programs;
  std::vector<std::string> failing_reads, failing_writes;  // DISK:SECTOR
  std::vector<std::string> absent;  // disks not on the board, slots without a card
  std::string wear;                 // ENDURANCE:SPREAD[:SEED]
  std::string kernel;  // the series it answers as; empty: the board's own
};

// The chip's endurance curve from "ENDURANCE:SPREAD[:SEED]".
sim::WearModel wear_of(const std::string& text) {
  // The first colon is required and the second is optional: "3000:500:7" is endurance 3000, spread
  // 500 and seed 7, while "3000:500" keeps the model's default seed.
  const size_t first = text.find(':');
  if (first == std::string::npos) throw UsageError("--wear: \"" + text + "\" is not ENDURANCE:SPREAD[:SEED]");
  const size_t second = text.find(':', first + 1);
  sim::WearModel wear;
  wear.endurance = static_cast<uint32_t>(parse_number(text.substr(0, first), "--wear"));
  // Without a seed `second` is npos, and the length computed from it is still far larger than the
  // text, so substr takes all that follows the first colon.
  wear.spread = static_cast<uint32_t>(parse_number(text.substr(first + 1, second - first - 1), "--wear"));
  if (second != std::string::npos) wear.seed = parse_number(text.substr(second + 1), "--wear");
  if (wear.endurance == 0 || wear.spread == 0) throw UsageError("--wear: the endurance and the spread are at least 1");
  return wear;
}

// A "DISK:SECTOR" fault; adds SECTOR to `pick(disk)`'s list.
template <typename Pick>
void add_disk_faults(const std::vector<std::string>& faults, const char* what, Pick&& pick) {
  for (const std::string& fault : faults) {
    size_t colon = fault.find(':');
    if (colon == std::string::npos) throw UsageError(std::string(what) + ": \"" + fault + "\" is not DISK:SECTOR");
    // `pick` must return a reference to the disk's own list, which is why the callers' lambdas are
    // declared to return auto&. With a copy the sector would be added to a temporary and lost.
    // "usb:100" appends 100 to the list picked for "usb".
    pick(fault.substr(0, colon)).push_back(parse_number(fault.substr(colon + 1), what));
  }
}

// Starts from the default BoardPlan and changes what the options ask for, throwing UsageError at
// the first value it cannot accept. The order of the steps matters for the disks: default sizes
// are rescaled first, explicit counts replace them next, and the check for empty disks comes last.
// Nothing is written to disk here, so a refused option leaves no trace.
sim::BoardPlan plan_of(const InitArgs& a) {
  sim::BoardPlan plan;
  if (a.sector_size != 512 && a.sector_size != 4096) throw UsageError("--sector-size: 512 or 4096");
  // These are pointers into `plan`, so both loops over them act on the plan itself.
  auto disks = {&plan.sata, &plan.usb, &plan.cards[0], &plan.cards[1], &plan.mmc};
  for (sim::DiskPlan* d : disks) {
    // The default counts are taken as 512-byte sectors and converted so that the capacity stays
    // the same: 8000 sectors become 1000 at 4096 bytes. Counts given as options are set after this
    // and so mean sectors of the chosen size.
    d->sectors = d->sectors * 512 / a.sector_size;
    d->sector_size = a.sector_size;
  }
  if (!a.sata_sectors.empty()) plan.sata.sectors = parse_number(a.sata_sectors, "--sata-sectors");
  if (!a.usb_sectors.empty()) plan.usb.sectors = parse_number(a.usb_sectors, "--usb-sectors");
  // One option sizes both card slots; they cannot be given different sizes from the command line.
  if (!a.card_sectors.empty())
    plan.cards[0].sectors = plan.cards[1].sectors = parse_number(a.card_sectors, "--card-sectors");
  if (!a.mmc_sectors.empty()) plan.mmc.sectors = parse_number(a.mmc_sectors, "--mmc-sectors");
  for (sim::DiskPlan* d : disks) {
    // Checked after the overrides, so that a count of 0 given as an option is caught as well.
    if (d->sectors == 0) throw UsageError("a disk needs at least one sector");
  }
  if (a.nand_blocks < 64) throw UsageError("--nand-blocks: at least 64 (the partitions take 64)");
  plan.nand_blocks = a.nand_blocks;
  // The last partition takes whatever the chip has left. If it began at block 40, a chip of 64
  // blocks would give it 24 and one of 100 blocks would give it 60. The minimum checked above
  // keeps this subtraction from wrapping around.
  plan.partitions.back().block_count = a.nand_blocks - plan.partitions.back().first_block;
  for (uint32_t b : a.bad_blocks) {
    // Blocks count from 0 over the whole chip, not within a partition, so 63 is the last one
    // accepted on a chip of 64.
    if (b >= a.nand_blocks) throw UsageError("--bad-block " + std::to_string(b) + ": the chip has " + std::to_string(a.nand_blocks) + " blocks");
  }
  plan.factory_bad_blocks = a.bad_blocks;
  plan.failing_erases = a.failing_erases;
  for (uint32_t b : a.failing_erases) {
    if (b >= a.nand_blocks)
      throw UsageError("--failing-erase " + std::to_string(b) + ": the chip has " + std::to_string(a.nand_blocks) + " blocks");
  }
  // The product is computed in 64 bits because a large block count times the pages per block may
  // not fit in 32. Pages are numbered across the chip: with 64 pages per block, page 6 of block 21
  // is 21 * 64 + 6 = 1350.
  const uint64_t pages = uint64_t{a.nand_blocks} * sim::NandGeometry{}.pages_per_block;
  for (uint32_t page : a.failing_programs) {
    if (page >= pages)
      throw UsageError("--failing-program " + std::to_string(page) + ": the chip has " + std::to_string(pages) + " pages");
  }
  plan.failing_programs = a.failing_programs;
  if (!a.wear.empty()) plan.wear = wear_of(a.wear);
  // Maps a disk's name to its part of the plan, for the fault options and --absent alike. It
  // returns a reference, so what the caller changes is the plan, and an unknown name throws so
  // that a misspelt disk is not silently ignored.
  auto disk_of = [&plan](const std::string& disk) -> sim::DiskPlan& {
    if (disk == "sata") return plan.sata;
    if (disk == "usb") return plan.usb;
    if (disk == "card0") return plan.cards[0];
    if (disk == "card1") return plan.cards[1];
    if (disk == "mmc") return plan.mmc;
    throw UsageError("unknown disk \"" + disk + "\" (sata, usb, card0, card1, mmc)");
  };
  add_disk_faults(a.failing_reads, "--failing-read", [&](const std::string& d) -> auto& { return disk_of(d).failing_reads; });
  add_disk_faults(a.failing_writes, "--failing-write", [&](const std::string& d) -> auto& { return disk_of(d).failing_writes; });
  // Clears just the flag; the disk keeps its size and its fault lists in the plan.
  for (const std::string& d : a.absent) disk_of(d).present = false;
  if (!a.kernel.empty()) {
    const std::optional<sim::KernelSeries> series = sim::KernelSeries::parse(a.kernel);
    // Comparing with name() accepts one spelling for each series: a text that parses but that the
    // series itself would write differently is refused.
    if (!series || series->name() != a.kernel) throw UsageError("--kernel: a series from 3.0 on, as 5.10 or 6.12");
    plan.kernel = *series;
  }
  return plan;
}

// A board is made in a new or empty directory: files already there that
// are not a board would be mixed with its own. (A directory that holds a
// board is refused by the board store, saying so.)
void refuse_foreign_directory(const std::string& dir) {
  std::error_code ec;
  // With the error code, a path that does not exist is reported as not found instead of throwing,
  // and the next line accepts it as a new directory.
  const std::filesystem::file_status st = std::filesystem::status(dir, ec);
  if (!std::filesystem::exists(st)) return;
  if (!std::filesystem::is_directory(st)) throw ToolError(dir + " is not a directory");
  if (std::filesystem::exists(std::filesystem::path(dir) / "board.json")) return;
  if (!std::filesystem::is_empty(dir, ec))
    throw ToolError(dir + " is not empty and holds no board: make the board in a new or empty directory");
}

}  // namespace

// Registers `sim` with its two subcommands. Nothing runs here: parsing fills the option structs
// later, and the function given to on_run for the chosen command then reads them.
void add_sim_commands(CLI::App& app, Choice* chosen) {
  CLI::App* sim = app.add_subcommand("sim", "simulated boards");
  describe(sim, {"kqhal sim init /tmp/board", "kqhal sim capture /tmp/unit"});
  CLI::App* init = sim->add_subcommand("init", "create the default simulated board in DIR");
  describe(init, {"kqhal sim init /tmp/board", "kqhal sim init /tmp/faulty --bad-block 20 --failing-erase 22",
                  "kqhal sim init /tmp/weak --failing-program 1350 --absent card1",
                  "kqhal sim init /tmp/4k --sector-size 4096", "kqhal sim init /tmp/new --kernel 6.1"});
  // The options are bound to the fields of this struct and filled after this function has
  // returned, so it must outlive the call. The copy of the shared pointer in the lambda below
  // keeps it alive until the command runs.
  auto args = std::make_shared<InitArgs>();
  init->add_option("DIR", args->dir, "the board's directory (created when missing)")->required();
  init->add_option("--sector-size", args->sector_size, "logical sector size of every disk (512 or 4096)")->type_name("BYTES");
  init->add_option("--sata-sectors", args->sata_sectors, "sectors of the SATA disk")->type_name("N");
  init->add_option("--usb-sectors", args->usb_sectors, "sectors of the USB disk on hub port 1")->type_name("N");
  init->add_option("--card-sectors", args->card_sectors, "sectors of each card in the card reader")->type_name("N");
  init->add_option("--mmc-sectors", args->mmc_sectors, "sectors of the MMC card")->type_name("N");
  init->add_option("--nand-blocks", args->nand_blocks, "erase blocks of the NAND chip (64 or more)")->type_name("N");
  init->add_option("--bad-block", args->bad_blocks, "chip block marked bad at the factory (repeatable)")->type_name("BLOCK");
  init->add_option("--failing-erase", args->failing_erases, "chip block whose erases fail (repeatable)")->type_name("BLOCK");
  init->add_option("--failing-program", args->failing_programs,
                   "chip page (block times 64 plus page) whose programs fail after the data landed, as nandsim's weak "
                   "pages do (repeatable)")
      ->type_name("PAGE");
  init->add_option("--absent", args->absent,
                   "a disk the board does not have (sata, usb, mmc), or a card slot without a card (card0, card1) "
                   "(repeatable)")
      ->type_name("DISK");
  init->add_option("--wear", args->wear,
                   "blocks wear out: past ENDURANCE erase cycles (counted by each process) their programs and erases fail "
                   "ever more often, about 2 in 3 at SPREAD cycles past it; SEED draws the failures")
      ->type_name("ENDURANCE:SPREAD[:SEED]");
  init->add_option("--failing-read", args->failing_reads, "DISK:SECTOR whose reads fail; DISK is sata, usb, card0, card1 or mmc (repeatable)")
      ->type_name("DISK:SECTOR");
  init->add_option("--failing-write", args->failing_writes, "DISK:SECTOR whose writes fail (repeatable)")->type_name("DISK:SECTOR");
  init->add_option("--kernel", args->kernel,
                   "answer as this kernel series where Linux changed since the board's own 3.0 (sim/KERNELS.md)")
      ->type_name("SERIES");
  on_run(
      init, chosen,
      [args](Session& session) {
        // The plan is built first so that a bad option is reported before the directory is looked
        // at, and the directory is checked before init_board writes into it.
        sim::BoardPlan plan = plan_of(*args);
        refuse_foreign_directory(args->dir);
        try {
          sim::init_board(args->dir, plan);
        } catch (const std::exception& e) {
          // An exception from the board store is passed on as a ToolError with its own message.
          // plan_of stays outside the try block, so its UsageError is not turned into one.
          throw ToolError(e.what());
        }
        if (session.json()) session.print_json({{"board", args->dir}});
        else session.say("simulated board created in %s\n", args->dir.c_str());
        return 0;
      },
      true);

  CLI::App* capture_cmd = sim->add_subcommand(
      "capture", "capture the board the tool runs on (or the simulated board of --board) into a board directory DIR");
  describe(capture_cmd, {"kqhal sim capture /mnt/usb/unit-0042", "kqhal sim capture /tmp/unit --with-data 2048",
                         "kqhal --board /tmp/board sim capture /tmp/copy"});
  auto capture_args = std::make_shared<CaptureOptions>();
  // The range is kept as text beside the other options because parse_sector_range has to read it,
  // and it is shared for the same reason as the struct above.
  auto data = std::make_shared<std::string>();
  capture_cmd->add_option("DIR", capture_args->dir, "the new board directory (missing or empty; made readable by its owner only)")
      ->required();
  capture_cmd->add_option("--with-data", *data,
                          "also copy these sectors of every disk: COUNT from sector 0, or FIRST+COUNT (no data otherwise)")
      ->type_name("SECTORS");
  on_run(capture_cmd, chosen, [capture_args, data](Session& session) {
    // An empty text means --with-data was not given; `data` then keeps the default of
    // CaptureOptions. A malformed range is met here, before the capture starts.
    if (!data->empty()) capture_args->data = parse_sector_range(*data);
    return capture(session, *capture_args);
  });
}

}  // namespace kqhal::tools
