/*
 * Builds simulated storage devices on a Board as /dev nodes, sysfs trees and /sys/block links. The
 * SATA and USB builders work out a SCSI device path and hand it to add_scsi_disk(), which picks a
 * name, makes the disk, writes its attributes, builds the block directory and publishes the
 * result. The MMC builder has its own path and attributes but shares the last two steps. The paths
 * kept in the returned StorageDevice are what pull_out() later uses to take the device away.
 * Automatic names depend on what the board already holds, so the order in which devices are added
 * matters.
 */
#include "sim/storage/storage_topology.h"

#include <scsi/sg.h>

#include <filesystem>
#include <stdexcept>

#include "sim/kernel/board.h"
#include "sim/storage/scsi.h"

namespace kqhal::sim {
namespace fs = std::filesystem;

namespace {

const char kPlatform[] = "/sys/devices/platform/";

// SCSI inquiry strings are fixed-width and space padded; sysfs prints them
// whole, then a newline.
std::string padded_line(const std::string& text, size_t width) {
  // Cuts first, then pads: "ATA" at width 8 becomes "ATA", five spaces and the newline, nine bytes
  // in all.
  std::string line = text.substr(0, width);
  line.resize(width, ' ');
  return line + "\n";
}

// "/sys/devices/..." as the relative text of a link in /sys/block.
std::string link_text_for(const std::string& block_dir) { return ".." + block_dir.substr(4); }

// A letter is taken when either its node or its /sys/block entry exists. pull_out() removes both,
// so the letter can be given out again. After "sdz" there is no "sdaa": the search throws.
char first_free_letter(Board& board) {
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string name = std::string("sd") + c;
    if (!board.exists("/dev/" + name) && !board.exists("/sys/block/" + name)) return c;
  }
  throw std::runtime_error("no free /dev/sd letter left");
}

// Same rule as for the letters, over the nine numbers 0 to 8.
int first_free_mmc_index(Board& board) {
  for (int n = 0; n <= 8; ++n) {
    const std::string name = "mmcblk" + std::to_string(n);
    if (!board.exists("/dev/" + name) && !board.exists("/sys/block/" + name)) return n;
  }
  throw std::runtime_error("no free /dev/mmcblk number left");
}

void write_scsi_attributes(Board& board, const std::string& device_dir, const std::string& vendor,
                           const std::string& model) {
  board.write_file(device_dir + "/vendor", padded_line(vendor, 8));
  board.write_file(device_dir + "/model", padded_line(model, 16));
  board.write_file(device_dir + "/rev", padded_line("0001", 4));
  // Type 0 is a direct-access device, which is what a disk reports.
  board.write_file(device_dir + "/type", "0\n");
  board.write_file(device_dir + "/state", "running\n");
  board.write_file(device_dir + "/timeout", "30\n");
}

// The block directory under a device directory: its "device" entry leads
// back to the device, "size" counts 512-byte sectors, and the queue's
// limits are the board's kernel's (the disk takes them too): the DMA
// alignment shows where that kernel shows it.
std::string make_block_dir(Board& board, const std::string& device_dir, const std::string& name, BlockDisk& disk) {
  const std::string block_dir = device_dir + "/block/" + name;
  board.make_dir(block_dir);
  // The link sits in <device>/block/<name>, so three steps up reach the parent of the device
  // directory and its own name leads back in: "../../../0:0:0:0" for the SATA disk.
  board.make_link(block_dir + "/device", "../../../" + fs::path(device_dir).filename().string());
  // The unit stays 512 bytes whatever the sector size: 1000 sectors of 4096 bytes give 8000.
  board.write_file(block_dir + "/size", std::to_string(disk.size_bytes() / 512) + "\n");
  board.write_file(block_dir + "/queue/logical_block_size", std::to_string(disk.sector_size()) + "\n");
  // Done before dma_alignment() is asked, so the attribute shows what the disk reports once it has
  // been set to this kernel.
  disk.answer_as(board.kernel());
  if (kernel_has(board.kernel(), KernelChange::kDmaAlignmentAttribute) && disk.dma_alignment()) {
    board.write_file(block_dir + "/queue/dma_alignment", std::to_string(*disk.dma_alignment()) + "\n");
  }
  return block_dir;
}

// A raw link text that names a place under /sys/devices gets that place, with a
// "device" entry leading to the real device directory, so the attributes
// stay readable through the link. A place no file system holds (a name of
// more than 255 bytes) is not made, and the link dangles, as such a link
// does on Linux.
void give_raw_target_a_device(Board& board, const std::string& link_text, const std::string& device_dir) {
  if (link_text.empty() || link_text[0] == '/') return;
  // Resolved as text alone, without looking at the board: "../devices/platform/x" becomes
  // "/sys/devices/platform/x".
  const fs::path target = (fs::path("/sys/block") / link_text).lexically_normal();
  const std::string text = target.string();
  // A target that already exists is left as it is, so a raw text naming the real block directory
  // keeps the "device" link made there.
  if (text.rfind("/sys/devices/", 0) != 0 || board.exists(text)) return;
  // Climbs to the topmost directory that is still missing, so a failure below removes what this
  // call made and nothing older. With "platform" present and "platform/a/b" wanted, it stops at
  // "platform/a". The climb ends at /sys/devices at the latest, because the device's own tree is
  // built before this runs.
  fs::path outermost = target;
  while (!board.exists(outermost.parent_path().string())) outermost = outermost.parent_path();
  try {
    board.make_dir(text);
    // The entry lies inside the target, so its text is relative to the target itself: from
    // "platform/x" to "platform/y/0:0:0:0" it reads "../y/0:0:0:0".
    board.make_link(text + "/device", fs::path(device_dir).lexically_relative(target).string());
  } catch (const fs::filesystem_error&) {
    board.remove(outermost.string());  // what was made before the name that did not fit
  }
}

// Shows `device` on the board: the /sys/block link and the /dev node.
void publish(Board& board, StorageDevice& device, const std::string& name,
             const std::optional<std::string>& raw_link_text) {
  // Needs block_dir and device_dir filled in already: the normal link text is derived from the
  // first, and a raw target's "device" entry points to the second.
  device.node = "/dev/" + name;
  device.block_link = "/sys/block/" + name;
  device.link_text = raw_link_text ? *raw_link_text : link_text_for(device.block_dir);
  board.make_link(device.block_link, device.link_text);
  if (raw_link_text) give_raw_target_a_device(board, *raw_link_text, device.device_dir);
  board.add_node(device.node, device.disk);
}

std::shared_ptr<BlockDisk> make_scsi_disk(const DiskConfig& config) {
  auto disk = std::make_shared<BlockDisk>(config.sector_size, config.sectors);
  AtaIdentity& identity = disk->scsi().identity();
  identity.serial = config.serial;
  identity.model = config.model;
  identity.rotation_rate = config.solid_state ? 1 : 7200;
  // A target answers with identify data unless told otherwise, so the non-ATA case alone needs a
  // call. The refusal is the default one, an invalid operation code.
  if (!config.ata) disk->scsi().refuse_ata_pass_through();
  return disk;
}

StorageDevice add_scsi_disk(Board& board, const std::string& device_dir, const std::string& removed_dir,
                            const DiskConfig& config) {
  StorageDevice device;
  // A letter from the config is used without checking the board, so the caller has to keep it
  // unique.
  const char letter = config.letter ? config.letter : first_free_letter(board);
  const std::string name = std::string("sd") + letter;
  device.disk = make_scsi_disk(config);
  device.device_dir = device_dir;
  device.removed_dir = removed_dir;
  write_scsi_attributes(board, device_dir, config.vendor, config.model);
  device.block_dir = make_block_dir(board, device_dir, name, *device.disk);
  publish(board, device, name, config.link_text);
  return device;
}

// "hostH/targetH:0:0/H:0:0:L" below a SCSI host's parent.
std::string scsi_device_under(const std::string& parent, int host, int lun) {
  // Host 1 with LUN 1 gives "/host1/target1:0:0/1:0:0:1"; channel and target are fixed at 0.
  const std::string h = std::to_string(host);
  return parent + "/host" + h + "/target" + h + ":0:0/" + h + ":0:0:" + std::to_string(lun);
}

}  // namespace

// ---- UsbPlace ---------------------------------------------------------------

std::string UsbPlace::device_path() const {
  // Bus 1, root port 1 and hub port 2 give ".../usb1/1-1/1-1.2"; with hub port 0 the path ends at
  // "1-1".
  const std::string b = std::to_string(bus);
  std::string path = kPlatform + controller + "/usb" + b + "/" + b + "-" + std::to_string(root_port);
  if (hub_port > 0) path += "/" + b + "-" + std::to_string(root_port) + "." + std::to_string(hub_port);
  return path;
}

std::string UsbPlace::interface_path() const {
  // The interface repeats the last path component, as in "1-1.2/1-1.2:1.0".
  const std::string path = device_path();
  return path + "/" + fs::path(path).filename().string() + ":1.0";
}

// ---- builders -----------------------------------------------------------------

StorageDevice add_sata_disk(Board& board, DiskConfig config) {
  const std::string target = std::string(kPlatform) + "f9e00000.sata/ata1/host0/target0:0:0";
  // The removed part is the target directory, so pulling the disk out leaves "ata1/host0"
  // standing.
  StorageDevice device = add_scsi_disk(board, target + "/0:0:0:0", target, config);
  // libata answers a request it does not know with ENOTTY, where the SCSI
  // midlayer of the USB disks gives EINVAL (the vm tier's AHCI disks, on
  // 5.10, 6.1 and 6.12).
  device.disk->set_unknown_request_error(ENOTTY);
  return device;
}

StorageDevice add_usb_disk(Board& board, const UsbPlace& place, DiskConfig config, int scsi_host, int lun) {
  if (place.hub_port > 0) {
    // The hub's own interface, on its root port: no SCSI host below it.
    UsbPlace hub = place;
    hub.hub_port = 0;
    board.make_dir(hub.interface_path());
  }
  // What vanishes on removal is the whole USB device directory, with the interface and SCSI host
  // below it. Behind a hub, the hub's own directory is one level up and stays.
  return add_scsi_disk(board, scsi_device_under(place.interface_path(), scsi_host, lun), place.device_path(), config);
}

StorageDevice add_usb_disk_behind_hub(Board& board, int hub_port, DiskConfig config, int scsi_host) {
  UsbPlace place;
  place.hub_port = hub_port;
  return add_usb_disk(board, place, std::move(config), scsi_host);
}

StorageDevice add_usb_disk_on_root_port(Board& board, int root_port, DiskConfig config, int scsi_host) {
  UsbPlace place;
  place.root_port = root_port;
  return add_usb_disk(board, place, std::move(config), scsi_host);
}

void CardReader::set_card(int lun, bool present) {
  // at() throws std::out_of_range for a LUN other than 0 or 1.
  BlockDisk& disk = *slots.at(lun).disk;
  // Medium and TEST UNIT READY reply change together so that opens and the SCSI side agree. This
  // replaces any reply a test set on the slot before.
  disk.set_medium_present(present);
  disk.scsi().set_test_unit_ready(present ? ScsiReply::good()
                                          : ScsiReply::check_condition(Sense::medium_not_present()));
}

CardReader add_card_reader(Board& board, const UsbPlace& place, CardReaderConfig config) {
  CardReader reader;
  for (int lun = 0; lun < 2; ++lun) {
    DiskConfig disk;
    // LUN 0 is published before LUN 1 looks for a name, so with automatic letters it gets the
    // earlier one.
    disk.letter = config.letters[lun];
    disk.sector_size = config.sector_size;
    disk.sectors = config.sectors;
    disk.vendor = config.vendor;
    disk.model = config.models[lun];
    disk.ata = false;
    disk.link_text = config.link_texts[lun];
    reader.slots[lun] = add_usb_disk(board, place, disk, config.scsi_host, lun);
    // Must follow the assignment above, because set_card() reaches the disk through the slot.
    reader.set_card(lun, config.cards[lun]);
  }
  return reader;
}

StorageDevice add_mmc_card(Board& board, MmcConfig config) {
  const int index = config.index >= 0 ? config.index : first_free_mmc_index(board);
  // Uses the index already settled above, so an automatic index carries over to the host number.
  const int host = config.host >= 0 ? config.host : index;
  const std::string mmc = "mmc" + std::to_string(host);
  const std::string name = "mmcblk" + std::to_string(index);
  StorageDevice device;
  device.disk = std::make_shared<BlockDisk>(config.sector_size, config.sectors);
  device.disk->fail_request(SG_IO, EINVAL);  // not a SCSI device
  device.device_dir = kPlatform + config.controller + "/mmc_host/" + mmc + "/" + mmc + ":" + config.rca;
  // The card directory goes on removal; the "mmcH" host directory above it stays.
  device.removed_dir = device.device_dir;
  board.write_file(device.device_dir + "/type", "SD\n");
  board.write_file(device.device_dir + "/name", "SIMSD\n");
  device.block_dir = make_block_dir(board, device.device_dir, name, *device.disk);
  publish(board, device, name, config.link_text);
  return device;
}

std::string add_usb_net_interface(Board& board, int index, int root_port, int hub_port, std::string controller) {
  // Filled by position (controller, bus, root port, hub port), so reordering the fields of
  // UsbPlace would break this.
  UsbPlace place{std::move(controller), 1, root_port, hub_port};
  const std::string name = "usb" + std::to_string(index);
  const std::string dir = place.interface_path() + "/net/" + name;
  board.make_dir(dir);
  board.write_file(dir + "/operstate", "up\n");
  // /sys/class/net lies two levels below /sys, hence "../.." where the /sys/block links need one
  // step; substr(4) drops the "/sys".
  board.make_link("/sys/class/net/" + name, "../.." + dir.substr(4));
  return name;
}

void pull_out(Board& board, const StorageDevice& device) {
  device.disk->unplug();
  board.remove_node(device.node);
  board.remove(device.block_link);
  board.remove(device.removed_dir);
}

void pull_out(Board& board, const CardReader& reader) {
  // Both slots name the same USB directory as removed_dir, so the second call asks the board to
  // remove a tree that is already gone.
  for (const StorageDevice& slot : reader.slots) pull_out(board, slot);
}

std::string positioned_link_text(size_t length, const std::vector<std::pair<size_t, std::string>>& marks,
                                 std::string_view tail) {
  static const std::string head = "../devices/platform/";
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (i < head.size()) text += head[i];
    else text += (i - head.size()) % 10 == 9 ? '/' : 'x';
  }
  auto place = [&](size_t at, std::string_view what) {
    if (at + what.size() > length) throw std::invalid_argument("a mark does not fit in the link text");
    // Swaps in as many characters as it takes out, which keeps the text at exactly `length`.
    text.replace(at, what.size(), what);
  };
  // Checked before the subtraction below, which is unsigned and would wrap for a tail longer than
  // the text.
  if (tail.size() > length) throw std::invalid_argument("the tail does not fit in the link text");
  // The tail goes in first and the marks follow in their given order, so where they overlap a mark
  // wins over the tail and a later mark over an earlier one.
  place(length - tail.size(), tail);
  for (const auto& [at, what] : marks) place(at, what);
  return text;
}

void add_disk_tunables(Board& board, const StorageDevice& disk, const DiskTunables& tunables) {
  // Overwrites the "30" the builder wrote; the other two files do not come from the builders, so a
  // disk has them once this has run.
  board.write_file(disk.device_dir + "/timeout", std::to_string(tunables.timeout) + "\n");
  board.write_file(disk.device_dir + "/cmd_timeout", std::to_string(tunables.cmd_timeout) + "\n");
  board.write_file(disk.device_dir + "/max_request_io_cost_time",
                   std::to_string(tunables.max_request_io_cost_time) + "\n");
}

}  // namespace kqhal::sim
