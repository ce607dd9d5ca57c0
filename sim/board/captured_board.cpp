/*
 * Turns the description of a captured board into a live one that answers with the recorded values.
 * build_captured_board lays the board on its tree, then adds disks, flash, modules, control
 * drivers and refused files, and closes with end_rebuild. `files` decides where the media live:
 * without it no images are attached, with it each disk and the chip get theirs. Whether those
 * files are fresh also decides if bad-block markers are written or looked for.
 */
#include "sim/board/captured_board.h"

#include <errno.h>

#include <algorithm>
#include <stdexcept>

#include "sim/platform/control_devices.h"
#include "sim/board/default_board.h"

namespace kqhal::sim {
namespace {

std::shared_ptr<BlockDisk> make_disk(const CapturedDisk& c, KernelSeries kernel) {
  auto disk = std::make_shared<BlockDisk>(c.sector_size, c.sectors);
  disk->answer_as(kernel);
  // The test is whether a value was captured, not whether it is nonzero: a recorded mask of 0 is
  // set too. The same holds for driver_state below.
  if (c.dma_alignment) disk->set_dma_alignment(c.dma_alignment);
  // ENOMEDIUM means an empty slot and is modelled as a missing medium; another errno simply makes
  // the opens fail.
  if (c.open_error == ENOMEDIUM) disk->set_medium_present(false);
  else if (c.open_error) disk->fail_opens(c.open_error);
  disk->set_read_only(c.read_only);
  disk->set_write_protected(c.write_protected);
  ScsiTarget& scsi = disk->scsi();
  scsi.set_test_unit_ready(c.test_unit_ready.reply());
  if (c.identify) scsi.identity().raw = *c.identify;
  else scsi.refuse_ata_pass_through(c.identify_refusal.reply());
  if (c.unknown_request_error) disk->set_unknown_request_error(c.unknown_request_error);
  disk->set_driver_state(c.driver_state);
  disk->set_bad_sector(c.bad_sector);
  // The capture does not send 0x5401: it clears the driver's state. A
  // driver that answered the state request is taken to know it, with
  // nothing to report.
  if (c.driver_state) disk->set_clear_status_value(0);
  for (uint64_t sector : c.unreadable_sectors) disk->fail_reads_at(sector);
  return disk;
}

void add_disks(LiveBoard& live, const CapturedBoard& c, const BoardFiles* files) {
  for (const CapturedDisk& d : c.disks) {
    StorageDevice device;
    device.node = d.node;
    device.disk = make_disk(d, c.kernel);
    // The image's length is asked of the disk just made, so the disk must exist before its medium.
    if (files) device.disk->use_medium(files->disk(d.image_name(), device.disk->size_bytes()));
    // The node and captured_disks share one disk object. The node is added first because the move
    // on the next line empties `device`.
    live.board->add_node(d.node, device.disk);
    live.captured_disks.emplace_back(d.image_name(), std::move(device));
  }
}

void add_flash(LiveBoard& live, const CapturedNand& n, const BoardFiles* files) {
  auto chip = std::make_shared<NandChip>(n.geometry, files ? files->nand(n.geometry.array_size()) : nullptr);
  live.flash = std::make_unique<NandFlash>(*live.board, chip);
  for (const CapturedPartition& p : n.partitions) {
    live.flash->add_partition(p.index, p.name, p.first_block, p.block_count,
                              p.read_only ? NandFlash::Access::kReadOnly : NandFlash::Access::kWritable);
    // Counters and attributes are addressed by partition index, so they follow add_partition.
    // Removals come last: an attribute both set and listed as absent ends up absent.
    live.flash->start_counters(p.index, p.ecc_corrected, p.ecc_failed, p.bad_blocks_counted_again);
    for (const auto& [attribute, text] : p.attributes) live.flash->set_attribute(p.index, attribute, text);
    for (const std::string& attribute : p.absent_attributes) live.flash->remove_attribute(p.index, attribute);
  }
  if (n.proc_mtd) live.flash->set_proc_mtd(*n.proc_mtd);
  for (uint32_t block : n.bbt_blocks) chip->reserve_for_bbt(block);
  for (uint32_t page : n.unreadable_pages) chip->set_uncorrectable(page);
  // The blocks the kernel took as bad carry their marker from the capture
  // on: a later boot scan finds them, and the blocks marked since.
  if (!files || files->fresh) {
    for (uint32_t block : n.bad_blocks) chip->mark_bad(block);
  } else {
    chip->scan_bad_blocks();
    // Applied on top of the scan, so a block the capture lists stays bad even if the scan finds no
    // marker on it.
    for (uint32_t block : n.bad_blocks) chip->take_as_bad(block);
  }
}

void add_modules(LiveBoard& live, const CapturedModules& m) {
  live.modules = ModuleList::install(*live.board);
  live.modules->set_lsmod_present(m.lsmod_present);
  live.modules->list_as_captured(m.header, m.lines);
}

}  // namespace

// The names differ in one place: the recorded `error` becomes ioctl_error, the failure of the
// request itself.
ScsiReply RecordedReply::reply() const {
  ScsiReply r;
  r.status = status;
  r.sense = sense;
  r.host_status = host_status;
  r.driver_status = driver_status;
  r.ioctl_error = error;
  r.resid = resid;
  r.as_recorded = true;
  return r;
}

// For "/dev/sda" the last slash is at 4, so the name starts at 5: "sda". Without a slash, rfind
// gives npos, npos + 1 wraps to 0 and the whole string is the name.
std::string CapturedDisk::image_name() const { return node.substr(node.rfind('/') + 1); }

std::unique_ptr<LiveBoard> build_captured_board(const CapturedBoard& board, const BoardFiles* files) {
  auto live = std::make_unique<LiveBoard>();
  live->captured = true;
  live->board = board_on(files);
  live->board->set_kernel(board.kernel);
  add_disks(*live, board, files);
  if (board.nand) add_flash(*live, *board.nand, files);
  add_modules(*live, board.modules);
  // A description that passed check_captured names only the two known nodes; the exception is for
  // one that did not.
  for (const std::string& node : board.control_devices) {
    if (node == kGpioCtrlNode) add_gpio_ctrl(*live->board);
    else if (node == kComIoctlNode) add_com_ioctl(*live->board, false);  // its try_cmd attribute is in the tree
    else throw std::invalid_argument("no control driver " + node);
  }
  for (const RefusedFile& f : board.refused_files) {
    // A file already in the tree is left alone, so building on a tree that has them all writes
    // nothing here.
    if (!live->board->exists(f.path)) live->board->write_file(f.path, "");  // a fresh tree: its place
    live->board->refuse_file(f.path, f.open_error, f.read_error);
  }
  live->board->end_rebuild();
  return live;
}

}  // namespace kqhal::sim
