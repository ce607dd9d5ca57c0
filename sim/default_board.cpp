/*
 * Turns a BoardSpec into a running simulated board. build_board() copies the spec into a LiveBoard
 * first, because each later step reads it from there, then creates the Board that the devices
 * attach to. Storage, flash and platform files are added in that order, each step storing the
 * devices it makes back into the LiveBoard. Faults named in the spec go onto a disk or chip once
 * it exists, and LiveBoard::disks() ties the names to the devices for that.
 */
#include "sim/default_board.h"

#include <stdexcept>

#include "sim/platform_files.h"

namespace kqhal::sim {
namespace {

// Puts a disk spec's faults onto the disk that was built for it.
void apply_disk_faults(const DiskSpec& spec, BlockDisk& disk) {
  for (uint64_t sector : spec.failing_reads) disk.fail_reads_at(sector);
  for (uint64_t sector : spec.failing_writes) disk.fail_writes_at(sector);
}

DiskConfig disk_config(const DiskSpec& spec, char letter, const char* vendor, bool ata) {
  DiskConfig config;
  config.letter = letter;
  config.sector_size = spec.sector_size;
  config.sectors = spec.sectors;
  config.vendor = vendor;
  // An empty model leaves DiskConfig's own default in place.
  if (!spec.model.empty()) config.model = spec.model;
  config.ata = ata;
  return config;
}

// The card reader's two slots share one medium geometry.
void check_cards(const BoardSpec& spec) {
  // add_storage() passes on only the first slot's geometry, so a differing second slot would
  // silently get the wrong size; it is refused with an exception instead.
  if (spec.cards[0].sector_size != spec.cards[1].sector_size || spec.cards[0].sectors != spec.cards[1].sectors)
    throw std::invalid_argument("the card reader's two slots take cards of one size");
}

void add_storage(LiveBoard& live) {
  const BoardSpec& spec = live.spec;
  Board& board = *live.board;
  live.sata = add_sata_disk(board, disk_config(spec.sata, 'a', "ATA", true));
  live.usb = add_usb_disk_behind_hub(board, spec.usb_hub_port, disk_config(spec.usb, 'b', "SanDisk", false), 1);
  check_cards(spec);
  CardReaderConfig reader;
  reader.letters = {'c', 'd'};
  reader.scsi_host = 2;
  // Either slot would do here, since check_cards() has just found them equal.
  reader.sector_size = spec.cards[0].sector_size;
  reader.sectors = spec.cards[0].sectors;
  for (int lun = 0; lun < 2; ++lun) {
    if (!spec.cards[lun].model.empty()) reader.models[lun] = spec.cards[lun].model;
    reader.cards[lun] = spec.cards[lun].present;
  }
  // The reader hangs on the second host controller's hub.
  UsbPlace place;
  place.controller = "f9200000.u2host";
  place.bus = 2;
  place.hub_port = spec.reader_hub_port;
  live.reader = add_card_reader(board, place, reader);
  MmcConfig mmc;
  mmc.index = 0;
  mmc.sector_size = spec.mmc.sector_size;
  mmc.sectors = spec.mmc.sectors;
  live.mmc = add_mmc_card(board, mmc);
  // Runs after every device is stored in `live`, because disks() points at those members. A name
  // that matches none of the tests falls through to the second card: "card0" picks cards[0],
  // "card1" picks cards[1], and a name newly added to disks() needs a test of its own here.
  for (auto& [name, device] : live.disks()) {
    const DiskSpec* disk_spec = name == "sata" ? &spec.sata
                                : name == "usb" ? &spec.usb
                                : name == "mmc" ? &spec.mmc
                                                : &spec.cards[name == "card0" ? 0 : 1];
    apply_disk_faults(*disk_spec, *device->disk);
  }
}

void add_flash(LiveBoard& live) {
  NandGeometry geometry;
  geometry.block_count = live.spec.nand_blocks;
  live.flash = std::make_unique<NandFlash>(*live.board, geometry);
  for (const PartitionSpec& p : live.spec.partitions) {
    live.flash->add_partition(p.index, p.name, p.first_block, p.block_count,
                              p.read_only ? NandFlash::Access::kReadOnly : NandFlash::Access::kWritable);
  }
  // These block numbers go straight to the chip, so they count over the whole flash and not from a
  // partition's first block.
  for (uint32_t block : live.spec.failing_erases) live.flash->chip().fail_erases(block);
  for (uint32_t block : live.spec.factory_bad_blocks) live.flash->chip().mark_bad(block);
}

void add_platform(LiveBoard& live) {
  Board& board = *live.board;
  live.modules = ModuleList::install(board);
  add_board_module_files(board);
  for (const auto& [module, version] : live.spec.module_versions) add_module_version(board, module, version);
  write_proc_version(board, live.spec.kernel_build);
  add_usb_storage_fault_tolerance(board);
}

}  // namespace

std::vector<std::pair<std::string, StorageDevice*>> LiveBoard::disks() {
  // The pointers lead into this LiveBoard and hold only while it lives. add_storage() matches
  // these names as text, so renaming one here changes which spec's faults a disk gets.
  return {{"sata", &sata}, {"usb", &usb}, {"card0", &reader.slots[0]}, {"card1", &reader.slots[1]}, {"mmc", &mmc}};
}

std::unique_ptr<LiveBoard> build_board(const BoardSpec& spec) {
  auto live = std::make_unique<LiveBoard>();
  live->spec = spec;
  live->board = std::make_unique<Board>();
  add_storage(*live);
  add_flash(*live);
  add_platform(*live);
  return live;
}

}  // namespace kqhal::sim
