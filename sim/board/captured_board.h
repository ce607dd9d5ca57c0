// A board captured from a real one (`kqhal sim capture`), as it replays:
// what the real kernel answered, kept so the simulated board answers the
// same.
//
//   disks   each /dev/sdX and /dev/mmcblkN node the kernel showed: its
//           size and sector size, whether it opened (an empty card slot
//           does not) or refuses writes, and the SG_IO answers to TEST
//           UNIT READY and ATA IDENTIFY exactly as the kernel gave them
//           (status, host and driver status, sense bytes, residue, the
//           identify data), the board driver's private requests, and the
//           sector ranges whose data was captured into the disk's image,
//           with the sectors of them that could not be read;
//   nand    the chip as the kernel shows its MTD partitions: one geometry,
//           the partitions at their offsets (the chip reaches the end of
//           the last one), the blocks the kernel takes as bad, the pages it
//           could not read, the ECC counters each partition had when the
//           capture ended, and the
//           attribute texts the model would show otherwise, or not at all;
//   modules lsmod's own lines, and the control drivers' nodes;
//   files   those of the tree the kernel refused to open or read, refused
//           the same way.
//
// The sysfs and procfs files the library reads are the board's file tree,
// written by the capture as it read them; they are not described here.
// build_captured_board() builds the board from this description on a tree
// and media (sim/board/board_store.h).
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/kernel/kernel_series.h"
#include "sim/nand/nand_chip.h"
#include "sim/storage/scsi.h"

namespace kqhal::sim {

struct LiveBoard;
struct BoardFiles;

// One SG_IO answer as the kernel gave it.
struct RecordedReply {
  int error = 0;  // the request itself failed with this errno
  uint8_t status = 0;
  uint16_t host_status = 0;
  uint16_t driver_status = 0;
  std::vector<uint8_t> sense;  // the sense bytes written (sb_len_wr)
  int resid = 0;

  // The answer a simulated target gives: exactly these fields.
  ScsiReply reply() const;
  bool operator==(const RecordedReply&) const = default;
};

struct CapturedDisk {
  std::string node;  // "/dev/sda", "/dev/mmcblk0"
  uint32_t sector_size = 512;
  uint64_t sectors = 0;      // 0: no medium (its size queries answer 0)
  int open_error = 0;        // opens fail with this errno (ENOMEDIUM: an empty slot)
  bool read_only = false;    // BLKROGET answered 1
  bool write_protected = false;  // besides, opens for writing fail with EROFS
  RecordedReply test_unit_ready;
  // ATA IDENTIFY DEVICE: the data of a disk that answered, or the refusal.
  std::optional<std::array<uint8_t, 512>> identify;
  RecordedReply identify_refusal;
  // The board driver's requests 0x5400 (state) and 0x5402 (bad sector):
  // their values, or, for a driver without them, the error every one of
  // its private requests gives.
  std::optional<int> driver_state;
  std::optional<uint64_t> bad_sector;
  int unknown_request_error = 0;
  // Sector ranges {first, count} whose data the image holds; the rest
  // reads as zeros.
  std::vector<std::pair<uint64_t, uint64_t>> data;
  // Sectors of those ranges the kernel could not read: their reads fail
  // with EIO on the replay too.
  std::vector<uint64_t> unreadable_sectors;
  // queue/dma_alignment, where the kernel showed it: the mask a direct
  // transfer's buffer must meet (sim/storage/block_disk.h).
  std::optional<uint32_t> dma_alignment;

  // The name of its image in the board directory: the node's base name.
  std::string image_name() const;
  bool operator==(const CapturedDisk&) const = default;
};

struct CapturedPartition {
  int index = 0;
  std::string name;
  uint32_t first_block = 0;  // on the chip
  uint32_t block_count = 0;
  bool read_only = false;
  // The kernel's statistics when the capture ended (ECCGETSTATS): the
  // simulated boot starts from them.
  uint32_t ecc_corrected = 0;
  uint32_t ecc_failed = 0;
  uint32_t bad_blocks_counted_again = 0;  // marked bad again: counted, not new
  // Attributes shown as captured (text with its newline) where the model
  // would show another text, and attributes the kernel did not show.
  std::map<std::string, std::string> attributes;
  std::vector<std::string> absent_attributes;

  bool operator==(const CapturedPartition&) const = default;
};

struct CapturedNand {
  NandGeometry geometry;
  std::vector<CapturedPartition> partitions;
  std::vector<uint32_t> bad_blocks;  // chip blocks the kernel takes as bad
  std::vector<uint32_t> bbt_blocks;  // chip blocks holding the kernel's bad-block table
  // Chip pages the kernel could not read: the replay reads them as
  // uncorrectable (damaged, counted as ECC failures), the nearest the chip
  // model comes to a read that fails.
  std::vector<uint32_t> unreadable_pages;
  std::optional<std::string> proc_mtd;  // /proc/mtd as captured, where the model would show another text

  bool operator==(const CapturedNand&) const = default;
};

struct CapturedModules {
  bool lsmod_present = true;  // the shell knew lsmod
  std::string header;         // lsmod's first line
  std::map<std::string, std::string> lines;  // module (kernel name) -> its line, as lsmod printed it

  bool operator==(const CapturedModules&) const = default;
};

// A file the kernel refused: it exists, but opening it failed with
// `open_error` or, that being 0, reading it with `read_error`.
struct RefusedFile {
  std::string path;  // where it lies, every link on the way followed
  int open_error = 0;
  int read_error = 0;

  bool operator==(const RefusedFile&) const = default;
};

struct CapturedBoard {
  std::vector<CapturedDisk> disks;
  std::optional<CapturedNand> nand;  // none: the kernel showed no NAND partition
  CapturedModules modules;
  std::vector<std::string> control_devices;  // "/dev/gpio_ctrl", "/dev/com_ioctl" where present
  std::vector<RefusedFile> refused_files;     // the tree holds an empty file in each one's place
  // The series of the kernel it was captured from: the board answers as
  // that kernel (sim/kernel/kernel_series.h).
  KernelSeries kernel = kBoardKernel;

  bool operator==(const CapturedBoard&) const = default;
};

// Builds the captured board on `files` (its tree and media), or in memory
// with a temporary tree when `files` is null. Throws std::invalid_argument
// for a description the model cannot hold, and what `files` throws.
std::unique_ptr<LiveBoard> build_captured_board(const CapturedBoard& board, const BoardFiles* files = nullptr);

}  // namespace kqhal::sim
