#include "sim/board/default_board.h"

#include <stdexcept>

#include "sim/platform/platform_files.h"

namespace kqhal::sim {
namespace {

// Puts a disk plan's faults onto the disk that was built for it.
void apply_disk_faults(const DiskPlan& plan, BlockDisk& disk) {
  for (uint64_t sector : plan.failing_reads) disk.fail_reads_at(sector);
  for (uint64_t sector : plan.failing_writes) disk.fail_writes_at(sector);
}

DiskConfig disk_config(const DiskPlan& plan, char letter, const char* vendor, bool ata) {
  DiskConfig config;
  config.letter = letter;
  config.sector_size = plan.sector_size;
  config.sectors = plan.sectors;
  config.vendor = vendor;
  if (!plan.model.empty()) config.model = plan.model;
  config.ata = ata;
  return config;
}

// The card reader's two slots share one medium geometry.
void check_cards(const BoardPlan& plan) {
  if (plan.cards[0].sector_size != plan.cards[1].sector_size || plan.cards[0].sectors != plan.cards[1].sectors)
    throw std::invalid_argument("the card reader's two slots take cards of one size");
}

// A disk whose plan says it is not present is built and handed to
// `absent`, to be pulled out once the board stands (a card slot without a
// card is different: the reader's LUN stays, without a medium). The nodes
// of the others keep their letters.
void add_storage(LiveBoard& live, std::vector<StorageDevice>& absent) {
  const BoardPlan& plan = live.plan;
  Board& board = *live.board;
  live.sata = add_sata_disk(board, disk_config(plan.sata, 'a', "ATA", true));
  live.usb = add_usb_disk_behind_hub(board, plan.usb_hub_port, disk_config(plan.usb, 'b', "SanDisk", false), 1);
  check_cards(plan);
  CardReaderConfig reader;
  reader.letters = {'c', 'd'};
  reader.scsi_host = 2;
  reader.sector_size = plan.cards[0].sector_size;
  reader.sectors = plan.cards[0].sectors;
  for (int lun = 0; lun < 2; ++lun) {
    if (!plan.cards[lun].model.empty()) reader.models[lun] = plan.cards[lun].model;
    reader.cards[lun] = plan.cards[lun].present;
  }
  // The reader hangs on the second host controller's hub.
  UsbPlace place;
  place.controller = "f9200000.u2host";
  place.bus = 2;
  place.hub_port = plan.reader_hub_port;
  live.reader = add_card_reader(board, place, reader);
  MmcConfig mmc;
  mmc.index = 0;
  mmc.sector_size = plan.mmc.sector_size;
  mmc.sectors = plan.mmc.sectors;
  live.mmc = add_mmc_card(board, mmc);
  for (auto [device, present] : {std::pair{&live.sata, plan.sata.present}, std::pair{&live.usb, plan.usb.present},
                                 std::pair{&live.mmc, plan.mmc.present}}) {
    if (present) continue;
    absent.push_back(*device);
    *device = StorageDevice{};
  }
  for (auto& [name, device] : live.disks()) {
    const DiskPlan* disk_plan = name == "sata" ? &plan.sata
                                : name == "usb" ? &plan.usb
                                : name == "mmc" ? &plan.mmc
                                                : &plan.cards[name == "card0" ? 0 : 1];
    apply_disk_faults(*disk_plan, *device->disk);
  }
}

void add_flash(LiveBoard& live, const BoardFiles* files) {
  NandGeometry geometry;
  geometry.block_count = live.plan.nand_blocks;
  auto chip = std::make_shared<NandChip>(geometry, files ? files->nand(geometry.array_size()) : nullptr);
  live.flash = std::make_unique<NandFlash>(*live.board, chip);
  for (const PartitionPlan& p : live.plan.partitions) {
    live.flash->add_partition(p.index, p.name, p.first_block, p.block_count,
                              p.read_only ? NandFlash::Access::kReadOnly : NandFlash::Access::kWritable);
  }
  for (uint32_t block : live.plan.failing_erases) live.flash->chip().fail_erases(block);
  for (uint32_t page : live.plan.failing_programs)
    live.flash->chip().fail_page_programs(page, NandChip::kAlways, FaultEffect::kDone);
  for (uint32_t block : live.plan.failing_block_programs) live.flash->chip().fail_programs(block);
  live.flash->chip().set_wear(live.plan.wear);
  // Marks made at the factory are on the flash once; a chip used before
  // shows them (and any made since) to the boot scan.
  if (!files || files->fresh) {
    for (uint32_t block : live.plan.factory_bad_blocks) live.flash->chip().mark_bad(block);
  } else {
    live.flash->chip().scan_bad_blocks();
  }
}

// Puts the disks' sectors on the files' media.
void use_disk_files(LiveBoard& live, const BoardFiles& files) {
  for (auto& [name, device] : live.disks()) device->disk->use_medium(files.disk(name, device->disk->size_bytes()));
}

void add_platform(LiveBoard& live) {
  Board& board = *live.board;
  live.modules = ModuleList::install(board);
  add_board_module_files(board);
  for (const auto& [module, version] : live.plan.module_versions) add_module_version(board, module, version);
  write_proc_version(board, live.plan.kernel_build);
  add_usb_storage_fault_tolerance(board);
}

}  // namespace

std::vector<std::pair<std::string, StorageDevice*>> LiveBoard::disks() {
  if (captured) {
    std::vector<std::pair<std::string, StorageDevice*>> all;
    for (auto& [name, device] : captured_disks) all.emplace_back(name, &device);
    return all;
  }
  std::vector<std::pair<std::string, StorageDevice*>> built;
  for (auto [name, device] : std::initializer_list<std::pair<std::string, StorageDevice*>>{
           {"sata", &sata}, {"usb", &usb}, {"card0", &reader.slots[0]}, {"card1", &reader.slots[1]}, {"mmc", &mmc}}) {
    if (device->disk) built.emplace_back(name, device);
  }
  return built;
}

std::unique_ptr<Board> board_on(const BoardFiles* files) {
  if (!files) return std::make_unique<Board>();
  return std::make_unique<Board>(files->tree, files->fresh ? Board::TreeOrigin::kFresh : Board::TreeOrigin::kKept);
}

std::unique_ptr<LiveBoard> build_board(const BoardPlan& plan, const BoardFiles* files) {
  auto live = std::make_unique<LiveBoard>();
  live->plan = plan;
  live->board = board_on(files);
  live->board->set_kernel(plan.kernel);
  std::vector<StorageDevice> absent;
  add_storage(*live, absent);
  if (files) use_disk_files(*live, *files);
  add_flash(*live, files);
  add_platform(*live);
  live->board->end_rebuild();
  // A disk the plan says is not there leaves the tree as an unplugged one
  // does; a board kept since before board.json said so loses it now.
  for (const StorageDevice& device : absent) pull_out(*live->board, device);
  return live;
}

}  // namespace kqhal::sim
