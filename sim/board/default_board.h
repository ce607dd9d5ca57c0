// The recorder board as a whole, described by a BoardPlan and built from
// it: the SATA disk, a USB disk behind a hub port, the two-slot card reader
// behind another, the MMC card, the NAND chip with its MTD partitions, the
// loadable modules and the module version files. A plan is what a saved
// board keeps of its make-up (sim/board/board_store.h), so a board built again
// from it shows the same devices at the same nodes; the contents of media
// are saved beside it.
//
// Default board (BoardPlan{}):
//   /dev/sda      SATA disk, 64 GiB of 512-byte sectors
//   /dev/sdb      USB disk behind hub port 1, 16 GiB
//   /dev/sdc,sdd  card reader behind hub port 3: LUN 0 "Multiple Reader"
//                 and LUN 1 "MicroSD/M2", 1 GiB cards
//   /dev/mmcblk0  on-chip MMC card, 4 GiB
//   NAND          64 blocks of 64 2048-byte pages with 64 spare bytes:
//                 mtd0 "boot" (blocks 0-3), mtd3 "sys.info" (4-11),
//                 mtd15 "raw" (12-63)
//   modules       usb-storage, 8188eu, cdc-acm files; version files of
//                 kq_gpio_test, nvp6124_kdrv and common_ioctl_kdrv
//   kernel        answers as the board's own kernel, of the 3.0 series
#pragma once

#include <stdint.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/kernel/board.h"
#include "sim/platform/module_list.h"
#include "sim/nand/nand_mtd.h"
#include "sim/storage/storage_topology.h"

namespace kqhal::sim {

// One disk's medium, identity and faults.
struct DiskPlan {
  uint32_t sector_size = 512;
  uint64_t sectors = 0;
  std::string model;
  // The device is there. A card slot without a card keeps its node (the
  // reader's LUN) without a medium; any other disk is not on the board (on
  // a board kept since before board.json said so, it is pulled out when
  // the board is loaded: node and sysfs vanish, as an unplugged one's do).
  bool present = true;
  std::vector<uint64_t> failing_reads;       // sectors whose reads fail with EIO
  std::vector<uint64_t> failing_writes;      // sectors whose writes fail with EIO

  bool operator==(const DiskPlan&) const = default;
};

struct PartitionPlan {
  int index = 0;
  std::string name;
  uint32_t first_block = 0;
  uint32_t block_count = 0;
  bool read_only = false;

  bool operator==(const PartitionPlan&) const = default;
};

struct BoardPlan {
  DiskPlan sata{512, 134217728, "SIM ATA DISK", true, {}, {}};
  int usb_hub_port = 1;
  DiskPlan usb{512, 33554432, "Ultra USB 3.0", true, {}, {}};
  int reader_hub_port = 3;
  std::array<DiskPlan, 2> cards = {DiskPlan{512, 2097152, "Multiple Reader", true, {}, {}},
                                   DiskPlan{512, 2097152, "MicroSD/M2", true, {}, {}}};
  DiskPlan mmc{512, 8388608, "", true, {}, {}};
  uint32_t nand_blocks = 64;
  std::vector<PartitionPlan> partitions = {{0, "boot", 0, 4, false}, {3, "sys.info", 4, 8, false},
                                           {15, "raw", 12, 52, false}};
  std::vector<uint32_t> failing_erases;  // chip blocks whose erases fail with EIO
  // Chip pages whose programs fail with EIO after the data landed, as
  // nandsim's weak pages do (the kernel reports the failure).
  std::vector<uint32_t> failing_programs;
  std::vector<uint32_t> failing_block_programs;  // chip blocks whose programs fail with EIO
  // The chip's endurance curve (off by default). The erase cycles it
  // counts are each process's own, as the chip's faults are: a process
  // that erases a block past the endurance meets the failures.
  WearModel wear;
  std::vector<uint32_t> factory_bad_blocks;  // chip blocks marked bad when the board is made
  // Module version files: module name -> "YYYY-MM-DD".
  std::map<std::string, std::string> module_versions = {
      {"kq_gpio_test", "2021-06-18"}, {"nvp6124_kdrv", "2021-08-01"}, {"common_ioctl_kdrv", "2021-08-01"}};
  uint32_t kernel_build = 0x59400033;  // the " kernel=0x%08x" field of /proc/version
  // The kernel the board answers as (sim/kernel/kernel_series.h): the
  // board's own series unless a newer one is chosen.
  KernelSeries kernel = kBoardKernel;

  bool operator==(const BoardPlan&) const = default;
};

// A board built from a plan, with handles on what was built.
struct LiveBoard {
  BoardPlan plan;
  std::unique_ptr<Board> board;
  StorageDevice sata, usb, mmc;
  CardReader reader;
  std::unique_ptr<NandFlash> flash;  // none on a captured board without NAND
  std::shared_ptr<ModuleList> modules;
  // A captured board (sim/board/captured_board.h): its disks by image name, in
  // its description's order; the members of the default make-up above
  // stay empty.
  bool captured = false;
  std::vector<std::pair<std::string, StorageDevice>> captured_disks;

  // The disks built, by their names in a saved board: "sata", "usb",
  // "card0", "card1", "mmc" (one not present is left out); a captured
  // board's by their nodes' names ("sda").
  std::vector<std::pair<std::string, StorageDevice*>> disks();
};

// Where a board kept in a directory (sim/board/board_store.h) has its tree and
// media; a board built without it lives in memory and a temporary tree.
struct BoardFiles {
  std::filesystem::path tree;
  // Made now: the builders write the tree and the factory bad blocks are
  // marked; else the tree and media are used as they are.
  bool fresh = false;
  // The medium of disk `name` (LiveBoard::disks()) of `bytes` bytes, and
  // the NAND chip's array (NandGeometry::array_size()).
  std::function<std::unique_ptr<Medium>(const std::string& name, uint64_t bytes)> disk;
  std::function<std::unique_ptr<Medium>(uint64_t bytes)> nand;
};

// The board object a builder builds on: over `files`' tree (fresh or
// kept), or on a temporary tree when `files` is null.
std::unique_ptr<Board> board_on(const BoardFiles* files);

// Builds the board `plan` describes: in memory, with erased flash and
// zeroed disks, or on `files`. Throws std::invalid_argument (or the
// builders' exceptions) for a plan the model cannot hold, and what `files`
// throws.
std::unique_ptr<LiveBoard> build_board(const BoardPlan& plan, const BoardFiles* files = nullptr);

}  // namespace kqhal::sim
