// A block disk as a Linux block device node shows it to user space:
// per-descriptor file position, positioned transfers (pread, pwrite) that
// leave it alone, O_DIRECT alignment rules (below), the end of device behaviour of
// reads and writes, the block-device ioctls, SG_IO (see sim/storage/scsi.h), the
// board storage driver's private requests, and the faults tests need
// (failing sectors, failing requests, removal).
//
// The sectors live on a medium (sim/media/medium.h): sparse memory by default, so
// a disk of any size, on any host, costs memory only for the sectors
// actually written; or the disk's image file in a board directory, read and
// written in place. fsync and fdatasync make the medium's data durable.
//
// Direct I/O (O_DIRECT): the position and the length are whole logical
// blocks, and the buffer's address is a multiple of the logical block size
// (the board's 3.0 kernel and every kernel before 6.0) or, on a disk that
// has a DMA alignment (6.0 and later, see answer_as), of that alignment;
// else EINVAL, before anything moves. Measured on the vm tier's guests
// (5.10, 6.1, 6.12) and listed in sim/KERNELS.md.
#pragma once

#include <errno.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "sim/kernel/device.h"
#include "sim/kernel/kernel_series.h"
#include "sim/storage/scsi.h"
#include "sim/media/medium.h"
#include "sim/media/memory_medium.h"

namespace kqhal::sim {

class Board;

class BlockDisk : public DeviceNode, public std::enable_shared_from_this<BlockDisk> {
 public:
  // The board storage driver's private requests: the state after a failed
  // transfer (int), the status-clearing request (32-bit value) and the bad
  // sector number (64-bit value).
  static constexpr unsigned long kDriverStateRequest = 0x5400;
  static constexpr unsigned long kClearStatusRequest = 0x5401;
  static constexpr unsigned long kBadSectorRequest = 0x5402;

  BlockDisk(uint32_t logical_sector_size, uint64_t sector_count);
  ~BlockDisk() override;
  BlockDisk(const BlockDisk&) = delete;
  BlockDisk& operator=(const BlockDisk&) = delete;

  uint32_t sector_size() const { return sector_size_; }
  uint64_t sector_count() const { return sector_count_; }
  uint64_t size_bytes() const { return uint64_t{sector_size_} * sector_count_; }
  // The medium, for fixtures and checks: one sector's bytes, writable (a
  // memory medium only: std::logic_error otherwise), and one byte anywhere.
  std::span<uint8_t> sector(uint64_t n) { return medium_->view(n * sector_size_, sector_size_); }
  uint8_t byte_at(uint64_t offset) const { return medium_->at(offset); }
  // 64 KiB pieces of storage the medium holds for written data.
  size_t chunks_in_use() const { return static_cast<size_t>(medium_->stored_bytes() / MemoryMedium::kChunkBytes); }
  Medium& medium() { return *medium_; }
  const Medium& medium() const { return *medium_; }
  // Puts the disk's sectors on `medium` (a board directory's image file)
  // instead of the memory it was built with; the medium must hold exactly
  // the disk's bytes, blank as zeros. Throws std::invalid_argument.
  void use_medium(std::unique_ptr<Medium> medium);

  // ---- faults ----
  // Any read touching `sector` fails with `err`; err 0 heals the sector.
  void fail_reads_at(uint64_t sector, int err = EIO);
  // Writes touching `sector` fail with `err`: always (times -1) or the next
  // `times` such writes. err 0 or times 0 heals it. A failed write leaves
  // the medium unchanged.
  void fail_writes_at(uint64_t sector, int err = EIO, int times = -1);
  // Makes the ioctl `request` fail with `err` on every descriptor (before
  // any other rule); err 0 lifts it.
  void fail_request(unsigned long request, int err);
  // New opens fail with `err` (e.g. EBUSY, EACCES); 0 lets them succeed.
  void fail_opens(int err) { open_error_ = err; }
  // A read-only device, as BLKROSET or a read-only loop device makes it:
  // opens for writing still succeed, writes fail with EPERM, BLKROGET
  // answers 1 (measured on Linux 6.18).
  void set_read_only(bool read_only) { read_only_ = read_only; }
  bool read_only() const { return read_only_; }
  // A medium whose write-protect tab is set, as the SCSI disk driver sees
  // it: read-only, and besides opens for writing fail with EROFS.
  void set_write_protected(bool write_protected) { write_protected_ = write_protected; }
  // ---- the kernel's direct-I/O limits ----
  // The DMA alignment of the disk's queue, as a mask (511: 512-byte
  // aligned buffers), which a direct transfer's buffer must meet; nullopt
  // (the default): the kernel checks the buffer against the logical block
  // size instead.
  void set_dma_alignment(std::optional<uint32_t> mask) { dma_alignment_ = mask; }
  std::optional<uint32_t> dma_alignment() const { return dma_alignment_; }
  // Takes `series`' limits: a kernel of 6.0 or later gives the queue the
  // block layer's default DMA alignment (511, as AHCI, USB and loop disks
  // keep it); an older one none.
  void answer_as(KernelSeries series);
  // The disk is gone: descriptors already open fail (read/write/sync EIO,
  // ioctl ENODEV), new opens fail with ENXIO. Removing the node from the
  // board is the caller's business (the topology builders do both).
  void unplug() { unplugged_ = true; }
  bool unplugged() const { return unplugged_; }
  // A removable medium taken out (a card slot left empty): new opens fail
  // with ENOMEDIUM, transfers on open descriptors with EIO, and the size
  // queries answer 0 bytes. The card-reader builder also makes TEST UNIT
  // READY answer NOT READY, MEDIUM NOT PRESENT.
  void set_medium_present(bool present) { medium_present_ = present; }
  bool medium_present() const { return medium_present_; }

  // ---- what the device answers ----
  // The error of requests the driver does not know (default EINVAL, as the
  // loop driver and the SCSI midlayer answer them; some drivers give
  // ENOTTY).
  void set_unknown_request_error(int err) { unknown_request_error_ = err; }
  int unknown_request_error() const { return unknown_request_error_; }
  // Request 0x5400 fills an int with this state; nullopt (the default):
  // the driver lacks the request, the unknown request's error.
  void set_driver_state(std::optional<int> state) { driver_state_ = state; }
  // Request 0x5401 fills a 32-bit value; nullopt (default): as unknown.
  void set_clear_status_value(std::optional<int32_t> value) { clear_status_value_ = value; }
  // Request 0x5402 fills a 64-bit value; nullopt (default): as unknown.
  void set_bad_sector(std::optional<uint64_t> sector) { bad_sector_ = sector; }
  // What BLKSSZGET answers (e.g. 0); the medium keeps its own sector size.
  void report_sector_size(uint32_t size) { reported_sector_size_ = size; }
  // What SG_IO answers: TEST UNIT READY replies, ATA identify data or the
  // refusal of ATA pass-through. fail_request(SG_IO, err) fails the request
  // itself for every command.
  ScsiTarget& scsi() { return scsi_; }

  // ---- counters of what reached the medium ----
  long reads() const { return reads_; }             // successful reads
  long writes() const { return writes_; }           // successful writes
  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t bytes_written() const { return bytes_written_; }
  long failed_reads() const { return failed_reads_; }
  long failed_writes() const { return failed_writes_; }
  long buffer_flushes() const { return buffer_flushes_; }  // BLKFLSBUF
  long syncs() const { return syncs_; }                    // fsync, fdatasync, sync_file_range
  int open_count() const { return open_count_; }           // descriptors currently open

  // ---- DeviceNode ----
  std::unique_ptr<OpenDevice> open(int flags) override;

 private:
  friend class BlockDiskDescriptor;

  struct WriteFault {
    int err;
    int times;  // -1: always
  };

  static uint64_t checked_size(uint32_t logical_sector_size, uint64_t sector_count);
  // The error of a transfer touching [offset, offset + len), or 0.
  int read_fault(uint64_t offset, uint64_t len) const;
  int take_write_fault(uint64_t offset, uint64_t len);
  // `privileged`: the caller holds CAP_SYS_ADMIN.
  int answer_ioctl(unsigned long request, void* arg, bool privileged);
  // The capacity the kernel reports: none without a medium.
  uint64_t capacity_bytes() const { return medium_present_ ? size_bytes() : 0; }

  uint32_t sector_size_;
  uint64_t sector_count_;
  std::unique_ptr<Medium> medium_;

  std::map<uint64_t, int> read_faults_;
  std::map<uint64_t, WriteFault> write_faults_;
  std::map<unsigned long, int> request_faults_;
  int open_error_ = 0;
  bool read_only_ = false;
  bool write_protected_ = false;
  std::optional<uint32_t> dma_alignment_;
  int unknown_request_error_ = EINVAL;
  bool unplugged_ = false;
  bool medium_present_ = true;
  std::optional<int> driver_state_;
  std::optional<int32_t> clear_status_value_;
  std::optional<uint64_t> bad_sector_;
  uint32_t reported_sector_size_;
  ScsiTarget scsi_;

  long reads_ = 0, writes_ = 0, failed_reads_ = 0, failed_writes_ = 0;
  uint64_t bytes_read_ = 0, bytes_written_ = 0;
  long buffer_flushes_ = 0, syncs_ = 0;
  int open_count_ = 0;
};

// Creates a disk with the limits of the board's kernel and shows it at
// `path` on the board.
std::shared_ptr<BlockDisk> add_block_disk(Board& board, std::string_view path, uint32_t sector_size,
                                          uint64_t sector_count);

}  // namespace kqhal::sim
