// A NAND chip shown on a simulated board the way Linux shows MTD partitions:
//
//   /dev/mtdN                          mtdchar device nodes
//   /proc/mtd                          the kernel's partition table
//   /sys/devices/virtual/mtd/mtdN/ATTR the partition's attributes
//
// Liveness: /proc/mtd and every sysfs attribute are device nodes that render
// their text (each attribute with its trailing newline) when they are opened
// and again at every read that starts at offset 0, as kernfs does for a
// descriptor read again after lseek(fd, 0, SEEK_SET); so ecc_failures,
// corrected_bits, bad_blocks and bbt_blocks always show what has happened
// so far. Nothing is rewritten on the host after an operation.
//
// /dev/mtdN follows mtdchar:
// - lseek anywhere in [0, size]; read anywhere, cut at the end; ECC trouble
//   does not fail a read, it only moves the partition's statistics.
// - write: subpage-aligned positions and lengths (else EINVAL), a partial
//   page sent padded with 0xFF; ENOSPC at the end; a failed program fails the
//   call (EIO), pages before it stay written. Every data program carries the
//   page's ECC codes into the spare area (sim/nand/nand_chip.h).
// - pread and pwrite: the same rules at any position given (a read at or
//   past the end gives 0, a write there ENOSPC, a negative one EINVAL), the
//   file offset untouched.
// - ioctls MEMGETINFO, MEMERASE, MEMREADOOB, MEMWRITEOOB, MEMWRITE (data and
//   spare together; MTD_OPS_PLACE_OOB puts spare bytes from offset 0 and the
//   ECC codes then overwrite theirs, MTD_OPS_AUTO_OOB puts them into the free
//   bytes; MTD_OPS_RAW is not modelled), MEMREAD (data through the ECC, its
//   events in the request and the partition's statistics, failing with
//   EBADMSG or EUCLEAN as the MTD core reports them, the spare bytes placed
//   or the free ones; MTD_OPS_RAW: the cells as they are, nothing counted),
//   ECCGETSTATS, MEMGETBADBLOCK,
//   MEMSETBADBLOCK (erases the block, then writes the marker; a block already
//   bad is left alone); the modifying ones need a descriptor opened for
//   writing (EPERM), writes too (EBADF). MEMREAD only where the board's
//   kernel has it (5.18 and later): before it, as every request the kernel
//   does not know, ENOTTY (sim/kernel/kernel_series.h).
// - MTDFILEMODE (its argument the mode itself, not a pointer), on every
//   kernel: MTD_FILE_MODE_RAW makes the descriptor's read and pread give
//   the page data as the cells hold it, without the ECC and counting
//   nothing; MTD_FILE_MODE_NORMAL goes back; the OTP modes are refused
//   (EOPNOTSUPP: the chip has no OTP area), any other with EINVAL. Every
//   MTDFILEMODE leaves the descriptor in normal mode unless it chose raw,
//   and moves its file position to 0, as mtdchar does. Writes in raw mode
//   (data without ECC codes) are not modelled: EOPNOTSUPP.
// - A read-only partition shows flags 0x0 and refuses to open for writing
//   (EACCES); a writable one shows 0x400 (MTD_WRITEABLE).
// - While the chip has no power every call fails with EIO, and so do
//   descriptors opened before a reboot().
//
// Typical use in a test:
//   sim::ScopedBoard board;
//   sim::NandFlash flash(*board);                  // 2048+64 pages, 128 KiB blocks
//   flash.add_partition(3, "sys.info", 0, 8);      // /dev/mtd3 = blocks 0..7
//   flash.chip().fail_erases(1, 2);                // faults, on chip blocks
//   flash.chip().power_cut_after(5);               // ... the 5th program/erase
//   ...                                            // library calls fail
//   flash.reboot();                                // the flash survives
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>  // the _IOW family that <mtd/mtd-abi.h> uses

#include <mtd/mtd-abi.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/kernel/board.h"
#include "sim/nand/nand_chip.h"

namespace kqhal::sim {

class NandFlash {
 public:
  // A new, erased chip of this geometry, with no partitions yet.
  explicit NandFlash(Board& board, const NandGeometry& geometry = {});
  // An existing chip (its contents kept), shown on `board`.
  NandFlash(Board& board, std::shared_ptr<NandChip> chip);

  NandChip& chip() const { return *state_->chip; }
  const std::shared_ptr<NandChip>& shared_chip() const { return state_->chip; }

  // Shows /dev/mtd<index> named `name` over chip blocks
  // [first_block, first_block + block_count), with its sysfs folder and its
  // line in /proc/mtd. Throws std::invalid_argument for a range off the chip
  // or an index in use.
  enum class Access { kWritable, kReadOnly };
  void add_partition(int index, std::string_view name, uint32_t first_block, uint32_t block_count,
                     Access access = Access::kWritable);

  // Fixture overrides of what the kernel shows. An attribute set here shows
  // `text` exactly (give it its newline); a removed attribute's file is gone.
  void set_attribute(int index, std::string_view attribute, std::string_view text);
  void remove_attribute(int index, std::string_view attribute);
  // /proc/mtd shows `text` instead of the live table.
  void set_proc_mtd(std::string_view text);

  // The kernel's statistics of a partition this boot (what ECCGETSTATS gives).
  mtd_ecc_stats ecc_stats(int index) const;
  // The boot starts with these statistics, as a captured board's partition
  // had them: corrections and failures counted, and blocks marked bad again
  // (counted in badblocks besides the bad blocks themselves).
  void start_counters(int index, uint32_t corrected, uint32_t failed, uint32_t marked_again);

  // The board restarts: power returns, a pending power cut is cancelled,
  // descriptors opened before fail with EIO, the per-boot ECC counters start
  // again at 0, and the boot scan finds the blocks whose bad-block marker is
  // set. The flash, bad blocks, faults, partitions and overrides stay.
  void reboot();

  static std::string dev_path(int index);
  static std::string sysfs_dir(int index);
  // The attributes the kernel shows for every MTD device, in its order.
  static std::span<const char* const> attribute_names();

  // Internal state shared with the device nodes (they outlive this object
  // when the board does).
  struct Partition {
    int index = 0;
    std::string name;
    uint32_t first_block = 0;
    uint32_t block_count = 0;
    bool writable = true;
    uint32_t corrected = 0;  // ECC statistics of this boot
    uint32_t marked_again = 0;  // MEMSETBADBLOCK on blocks already bad, counted again as the kernel does
    uint32_t failed = 0;
    std::map<std::string, std::string, std::less<>> overrides;
  };
  struct State {
    std::shared_ptr<NandChip> chip;
    KernelSeries kernel = kBoardKernel;  // the board's, when the flash was shown
    std::map<int, std::shared_ptr<Partition>> partitions;
    std::optional<std::string> proc_mtd_override;
    uint64_t boot = 0;
  };

 private:
  Partition& partition(int index) const;

  Board& board_;
  std::shared_ptr<State> state_;
};

}  // namespace kqhal::sim
