// Board builders for the storage devices of the recorder board: the SATA
// disk, USB disks behind a hub port or on a root port, the two-slot USB card
// reader, the on-chip MMC card, and USB network interfaces. Each builder
// makes what the kernel would show: the /dev node (a BlockDisk), the sysfs
// device tree the existence probes look for, the /sys/block link with the
// kernel's relative link text, and the SCSI device attributes (vendor padded
// to 8 characters, model to 16, each with its newline).
//
// The library reads the board's topology from fixed character positions of
// the link text, so every builder also takes a raw link text that replaces
// the one the topology would give (positioned_link_text() builds texts with
// chosen characters at chosen positions). The real device tree is built all
// the same, and the raw link's target, when it names a place under
// /sys/devices, gets a "device" entry leading to the SCSI device directory,
// so the vendor and model stay readable through /sys/block/sdX/device/.
// (An absolute link text would lead out of the board into the host's own
// /sys: give relative texts.)
//
// Tests that want odd attribute texts (an empty model, a missing vendor)
// overwrite or remove the files under `device_dir` with the Board fixtures.
#pragma once

#include <stdint.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/storage/block_disk.h"

namespace kqhal::sim {

class Board;

// Where a USB device hangs on the board.
struct UsbPlace {
  std::string controller = "f9100000.u2host";  // platform device of the host controller
  int bus = 1;
  int root_port = 1;  // port of the root hub (U in 1-U)
  int hub_port = 0;   // port of the board's hub (P in 1-U.P); 0: straight on the root port

  // "/sys/devices/platform/<controller>/usb<bus>/<bus>-<U>[/<bus>-<U>.<P>]":
  // the USB device's directory.
  std::string device_path() const;
  // The device's first interface: device_path() + "/<bus>-<U>[.<P>]:1.0".
  std::string interface_path() const;
};

// A SCSI disk's medium and identity.
struct DiskConfig {
  char letter = 0;  // the letter of /dev/sdX; 0: the first free one
  uint32_t sector_size = 512;
  uint64_t sectors = 2097152;  // 1 GiB of 512-byte sectors
  std::string vendor = "ATA";  // SCSI vendor, 8 characters in sysfs
  // SCSI product text (16 characters in sysfs); also the ATA model of the
  // IDENTIFY data, which keeps it whole.
  std::string model = "SIM ATA DISK";
  std::string serial = "SIM0000000000000001";  // ATA serial of the IDENTIFY data
  bool solid_state = false;                     // IDENTIFY rotation rate 1 instead of 7200
  bool ata = true;  // answers ATA PASS-THROUGH (a SATA disk or a bridge that translates)
  std::optional<std::string> link_text;  // replaces the /sys/block link text
};

// What a builder made.
struct StorageDevice {
  std::string node;         // "/dev/sdb", "/dev/mmcblk0"
  std::string block_link;   // "/sys/block/sdb"
  std::string link_text;    // the link's text, as readlink returns it
  std::string block_dir;    // the real block directory ".../block/sdb"
  std::string device_dir;   // SCSI device directory ".../H:0:0:L" (card directory for MMC)
  std::string removed_dir;  // the part of the tree that vanishes when the device is pulled out
  std::shared_ptr<BlockDisk> disk;
};

// The SATA disk: "f9e00000.sata", port ata1, SCSI host 0, target 0:0:0:0.
// Its driver (libata) refuses the requests it does not know, the board
// driver's among them, with ENOTTY.
StorageDevice add_sata_disk(Board& board, DiskConfig config = {});

// A USB disk at `place` (behind the hub when place.hub_port is 1-4, else
// on the root port), as SCSI host `scsi_host`, LUN `lun`.
StorageDevice add_usb_disk(Board& board, const UsbPlace& place, DiskConfig config = {}, int scsi_host = 1,
                           int lun = 0);
// Shorthands: behind hub port `hub_port` of the hub on root port 1, and
// straight on root port `root_port` (1 or 3 on this board), both on
// "f9100000.u2host" bus 1.
StorageDevice add_usb_disk_behind_hub(Board& board, int hub_port, DiskConfig config = {}, int scsi_host = 1);
StorageDevice add_usb_disk_on_root_port(Board& board, int root_port, DiskConfig config = {}, int scsi_host = 1);

// The USB card reader: one SCSI host with two LUNs, vendor "Generic",
// LUN 0 "Multiple Reader" (slot "sd0"), LUN 1 "MicroSD/M2" (slot "sd1").
// Neither answers ATA PASS-THROUGH.
struct CardReaderConfig {
  std::array<char, 2> letters = {0, 0};  // 0: the first free letters
  int scsi_host = 1;
  std::string vendor = "Generic";
  std::array<std::string, 2> models = {"Multiple Reader", "MicroSD/M2"};
  uint32_t sector_size = 512;
  uint64_t sectors = 262144;  // 128 MiB per card
  std::array<bool, 2> cards = {true, true};  // a card in each slot
  std::array<std::optional<std::string>, 2> link_texts;  // replace the /sys/block link texts
};

struct CardReader {
  std::array<StorageDevice, 2> slots;  // [0] LUN 0, [1] LUN 1
  // A card taken out of or put into slot `lun`: the node stays; opens fail
  // with ENOMEDIUM and TEST UNIT READY answers NOT READY, MEDIUM NOT
  // PRESENT while the slot is empty.
  void set_card(int lun, bool present);
};

CardReader add_card_reader(Board& board, const UsbPlace& place, CardReaderConfig config = {});

// A card in the on-chip MMC controller: /dev/mmcblkN and the link
// "../devices/platform/<controller>/mmc_host/mmcH/mmcH:<rca>/block/mmcblkN".
// SG_IO is refused (EINVAL), as the MMC block driver does.
struct MmcConfig {
  int index = -1;  // N of /dev/mmcblkN; -1: the first free one
  std::string controller = "f0190000.mmc";
  int host = -1;  // H of mmcH; -1: the same as the index
  std::string rca = "aaaa";
  uint32_t sector_size = 512;
  uint64_t sectors = 262144;
  std::optional<std::string> link_text;
};

StorageDevice add_mmc_card(Board& board, MmcConfig config = {});

// A USB network adapter's interface "usb<index>": its sysfs directory
// ".../<interface>/net/usb<index>/" and /sys/class/net/usb<index>. The
// board's network adapters hang on "hiusb-ehci.0" bus 1.
std::string add_usb_net_interface(Board& board, int index, int root_port, int hub_port = 0,
                                  std::string controller = "hiusb-ehci.0");

// Pulls a device out: descriptors already open fail from now on, the node
// and its /sys/block link vanish, and so does its sysfs tree.
void pull_out(Board& board, const StorageDevice& device);
void pull_out(Board& board, const CardReader& reader);

// A link text of exactly `length` characters that begins "../devices/",
// ends with `tail` and holds each text of `marks` at its position (counted
// from 0); the rest is path filler. For fixtures of the position rules:
// cut links, links with a given character at 45 and 46, short links.
std::string positioned_link_text(size_t length, const std::vector<std::pair<size_t, std::string>>& marks,
                                 std::string_view tail = "");

// A disk's tunables in its SCSI device directory.
struct DiskTunables {
  int timeout = 30;                          // "timeout", seconds
  int cmd_timeout = 10;                      // "cmd_timeout", the board driver's initial time-out
  uint64_t max_request_io_cost_time = 0;     // the board driver's slowest-request record
};
// Writes the three tunables into `disk.device_dir`.
void add_disk_tunables(Board& board, const StorageDevice& disk, const DiskTunables& tunables = {});

}  // namespace kqhal::sim
