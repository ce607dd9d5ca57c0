/*
 * Carries file calls on a simulated disk from a descriptor to the sectors. BlockDisk::open makes a
 * descriptor with its own position and flags, while the medium, the injected faults, the read-only
 * state and the counters belong to the disk and are shared by its descriptors. A transfer is
 * checked for access, presence, range, buffer and alignment, then against the injected faults, and
 * only then reaches the medium and the success counters. Ioctls go to the disk together with the
 * caller's privilege, and the sync calls all end in one flush of the medium.
 */
#include "sim/storage/block_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "sim/kernel/board.h"

namespace kqhal::sim {

// One open descriptor of a disk: its own file position and status flags
// (OpenDevice). It holds the disk alive, so it keeps failing sensibly after
// the node is gone. read and write move the file position; pread and
// pwrite run at their own position and leave it alone.
class BlockDiskDescriptor : public OpenDevice {
 public:
  BlockDiskDescriptor(std::shared_ptr<BlockDisk> disk, int flags) : disk_(std::move(disk)) {
    open_with(flags);
    ++disk_->open_count_;
  }
  ~BlockDiskDescriptor() override { --disk_->open_count_; }

  ssize_t read(void* buf, size_t len) override { return advance(read_at(pos_, buf, len)); }
  ssize_t write(const void* buf, size_t len) override { return advance(write_at(pos_, buf, len)); }
  ssize_t pread(void* buf, size_t len, off64_t off) override {
    // The sign is checked before the cast: -1 would become a huge unsigned position, which read_at
    // takes for the end of the medium and answers with 0 instead of EINVAL.
    return off < 0 ? fail(EINVAL) : read_at(static_cast<uint64_t>(off), buf, len);
  }
  ssize_t pwrite(const void* buf, size_t len, off64_t off) override {
    return off < 0 ? fail(EINVAL) : write_at(static_cast<uint64_t>(off), buf, len);
  }
  off64_t lseek(off64_t off, int whence) override;
  int ioctl(unsigned long request, void* arg) override {
    return disk_->answer_ioctl(request, arg, caller_privileged());
  }
  int fsync() override { return sync(); }
  int fdatasync() override { return sync(); }
  int sync_file_range(off64_t off, off64_t len, unsigned flags) override;

 private:
  int access_mode() const { return status_flags() & O_ACCMODE; }
  bool direct() const { return (status_flags() & O_DIRECT) != 0; }
  // The transfers at byte `pos`: bytes moved, or -1 with errno.
  ssize_t read_at(uint64_t pos, void* buf, size_t len);
  ssize_t write_at(uint64_t pos, const void* buf, size_t len);
  // A transfer's result, with the file position moved past what it moved.
  ssize_t advance(ssize_t moved) {
    // An error (-1) or a transfer of nothing leaves the position alone, so a retry starts at the
    // same byte.
    if (moved > 0) pos_ += static_cast<uint64_t>(moved);
    return moved;
  }
  // The length a transfer of `len` bytes at `pos` moves: block devices cut
  // transfers at the end of the medium.
  uint64_t clipped(uint64_t pos, size_t len) const { return std::min<uint64_t>(len, disk_->size_bytes() - pos); }
  // Whether a direct transfer at `pos` breaks the kernel's alignment rule
  // (sim/storage/block_disk.h).
  bool misaligned(uint64_t pos, const void* buf, uint64_t len) const;
  int sync();

  std::shared_ptr<BlockDisk> disk_;
  uint64_t pos_ = 0;
};

bool BlockDiskDescriptor::misaligned(uint64_t pos, const void* buf, uint64_t len) const {
  if (!direct()) return false;
  const uint64_t block = disk_->sector_size_;
  // The block size is a power of two (checked_size sees to it), so one mask tests position and
  // length together: with 512-byte blocks, position 1024 and length 700 leave 188 and are refused.
  if (((pos | len) & (block - 1)) != 0) return true;
  // A DMA alignment can be looser than the block: on 4096-byte sectors a buffer at 0x1200 meets
  // mask 511 but not mask 4095.
  const uint64_t mask = disk_->dma_alignment_ ? *disk_->dma_alignment_ : block - 1;
  return (reinterpret_cast<uintptr_t>(buf) & mask) != 0;
}

int BlockDiskDescriptor::sync_file_range(off64_t off, off64_t len, unsigned flags) {
  constexpr unsigned kValid = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  off64_t end = 0;
  // The range is only validated, the sum's overflow included; what follows flushes the whole
  // medium, whatever part was named and even with flags 0.
  if ((flags & ~kValid) != 0 || off < 0 || len < 0 || __builtin_add_overflow(off, len, &end)) return fail(EINVAL);
  return sync();
}

ssize_t BlockDiskDescriptor::read_at(uint64_t pos, void* buf, size_t len) {
  if (access_mode() == O_WRONLY) return fail(EBADF);
  if (disk_->unplugged_ || !disk_->medium_present_) return fail(EIO);
  if (pos >= disk_->size_bytes()) return 0;
  // The check above keeps the subtraction in clipped from wrapping. On a disk of 1048576 bytes, a
  // read of 4096 at 1046528 is cut to 2048.
  const uint64_t n = clipped(pos, len);
  // A read of nothing ends here, before the buffer is looked at, so it may pass a null one;
  // read_fault also needs at least one byte.
  if (n == 0) return 0;
  if (!buf) return fail(EFAULT);
  if (misaligned(pos, buf, n)) return fail(EINVAL);
  // One failing sector fails the whole transfer: nothing is copied, not even the sectors before
  // it.
  if (int err = disk_->read_fault(pos, n)) {
    ++disk_->failed_reads_;
    return fail(err);
  }
  if (int err = disk_->medium_->read(pos, buf, static_cast<size_t>(n))) {
    ++disk_->failed_reads_;
    return fail(err);
  }
  ++disk_->reads_;
  disk_->bytes_read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t BlockDiskDescriptor::write_at(uint64_t pos, const void* buf, size_t len) {
  if (access_mode() == O_RDONLY) return fail(EBADF);
  if (disk_->unplugged_ || !disk_->medium_present_) return fail(EIO);
  if (disk_->read_only_ || disk_->write_protected_) return fail(EPERM);
  // Comes before the end check, so an empty write succeeds at any position, but after the
  // read-only check, so on a read-only disk it still fails with EPERM.
  if (len == 0) return 0;
  // Unlike a read, which answers 0 at the end of the medium, a write there is an error.
  if (pos >= disk_->size_bytes()) return fail(ENOSPC);
  const uint64_t n = clipped(pos, len);
  if (!buf) return fail(EFAULT);
  if (misaligned(pos, buf, n)) return fail(EINVAL);
  // Last of the checks because it may use up one of a fault's counted failures; a write refused
  // earlier, for its alignment say, leaves the count as it was.
  if (int err = disk_->take_write_fault(pos, n)) {
    ++disk_->failed_writes_;
    return fail(err);
  }
  if (int err = disk_->medium_->write(pos, buf, static_cast<size_t>(n))) {
    ++disk_->failed_writes_;
    return fail(err);
  }
  ++disk_->writes_;
  disk_->bytes_written_ += n;
  return static_cast<ssize_t>(n);
}

off64_t BlockDiskDescriptor::lseek(off64_t off, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(pos_); break;
    case SEEK_END: base = static_cast<int64_t>(disk_->size_bytes()); break;
    default: return fail(EINVAL);
  }
  int64_t target = 0;
  // A block device cannot be positioned before its start or past its end.
  if (__builtin_add_overflow(base, off, &target) || target < 0 ||
      static_cast<uint64_t>(target) > disk_->size_bytes()) {
    return fail(EINVAL);
  }
  // Reached only by a valid target, so a refused seek keeps the old position. The size itself is
  // valid: a read there returns 0, a non-empty write ENOSPC.
  pos_ = static_cast<uint64_t>(target);
  return target;
}

int BlockDiskDescriptor::sync() {
  if (disk_->unplugged_) return fail(EIO);
  // Counted before the medium answers, so syncs() includes those the medium fails.
  ++disk_->syncs_;
  if (int err = disk_->medium_->sync()) return fail(err);
  return 0;
}

// ---- BlockDisk -------------------------------------------------------------

BlockDisk::BlockDisk(uint32_t logical_sector_size, uint64_t sector_count)
    : sector_size_(logical_sector_size),
      sector_count_(sector_count),
      medium_(std::make_unique<MemoryMedium>(checked_size(logical_sector_size, sector_count))),
      reported_sector_size_(logical_sector_size) {}

BlockDisk::~BlockDisk() = default;

void BlockDisk::use_medium(std::unique_ptr<Medium> medium) {
  if (!medium || medium->size() != size_bytes() || medium->blank() != 0) {
    throw std::invalid_argument("a disk's medium holds exactly its sectors, blank as zeros");
  }
  // The previous medium is destroyed with whatever was written to it; nothing is copied over, so
  // switch before filling the disk.
  medium_ = std::move(medium);
}

// Runs inside the constructor's initializer list, so no medium is built for a geometry it refuses.
uint64_t BlockDisk::checked_size(uint32_t logical_sector_size, uint64_t sector_count) {
  if (logical_sector_size < 512 || (logical_sector_size & (logical_sector_size - 1)) != 0) {
    throw std::invalid_argument("a logical sector size is a power of two of at least 512");
  }
  // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing;
  // 512-byte sectors allow up to 2^54 - 1 of them.
  if (logical_sector_size > MemoryMedium::kChunkBytes || sector_count > INT64_MAX / logical_sector_size) {
    throw std::invalid_argument("a disk's size in bytes fits a signed 64-bit position");
  }
  return uint64_t{logical_sector_size} * sector_count;
}

void BlockDisk::answer_as(KernelSeries series) {
  // Replaces an alignment set earlier with set_dma_alignment; set a special one after this call.
  dma_alignment_ = kernel_has(series, KernelChange::kDirectIoDmaAlignment) ? std::optional<uint32_t>(511) : std::nullopt;
}

void BlockDisk::fail_reads_at(uint64_t sector, int err) {
  if (err == 0) read_faults_.erase(sector);
  else read_faults_[sector] = err;
}

void BlockDisk::fail_writes_at(uint64_t sector, int err, int times) {
  // A second call for the same sector replaces both the error and what was left of the count.
  if (err == 0 || times == 0) write_faults_.erase(sector);
  else write_faults_[sector] = WriteFault{err, times};
}

void BlockDisk::fail_request(unsigned long request, int err) {
  if (err == 0) request_faults_.erase(request);
  else request_faults_[request] = err;
}

int BlockDisk::read_fault(uint64_t offset, uint64_t len) const {
  // The last byte decides the last sector: offset 1024 and length 1024 with 512-byte sectors touch
  // sectors 2 and 3. A length of 0 must not come here. If several sectors in the range are faulty,
  // the lowest one gives the error.
  const uint64_t first = offset / sector_size_, last = (offset + len - 1) / sector_size_;
  auto it = read_faults_.lower_bound(first);
  return it != read_faults_.end() && it->first <= last ? it->second : 0;
}

int BlockDisk::take_write_fault(uint64_t offset, uint64_t len) {
  const uint64_t first = offset / sector_size_, last = (offset + len - 1) / sector_size_;
  auto it = write_faults_.lower_bound(first);
  if (it == write_faults_.end() || it->first > last) return 0;
  // Copied first, since the next line may erase the entry. With times 2 two writes fail and the
  // third goes through; -1 is never counted down. A write over two faulty sectors uses up a count
  // of the lower one only.
  const int err = it->second.err;
  if (it->second.times > 0 && --it->second.times == 0) write_faults_.erase(it);
  return err;
}

std::unique_ptr<OpenDevice> BlockDisk::open(int flags) {
  if (unplugged_) return errno = ENXIO, nullptr;
  if (!medium_present_) return errno = ENOMEDIUM, nullptr;
  if (open_error_) return errno = open_error_, nullptr;
  if (write_protected_ && (flags & O_ACCMODE) != O_RDONLY) return errno = EROFS, nullptr;
  // The disk must already be owned by a shared_ptr, as add_block_disk makes it; otherwise
  // shared_from_this throws.
  return std::make_unique<BlockDiskDescriptor>(shared_from_this(), flags);
}

namespace {

template <typename T>
int store(void* arg, T value) {
  if (!arg) return fail(EFAULT);
  // Copied bytewise because the caller's pointer may not be aligned for T. The caller names T, as
  // it fixes how many bytes are written.
  memcpy(arg, &value, sizeof value);
  return 0;
}

}  // namespace

int BlockDisk::answer_ioctl(unsigned long request, void* arg, bool privileged) {
  if (unplugged_) return fail(ENODEV);
  // Looked up before the privilege check, so an injected error also replaces the EACCES an
  // unprivileged caller would get.
  if (auto it = request_faults_.find(request); it != request_faults_.end()) return fail(it->second);
  // The block layer's requests that need CAP_SYS_ADMIN.
  if ((request == BLKFLSBUF || request == BLKROSET) && !privileged) return fail(EACCES);
  switch (request) {
    case BLKGETSIZE64: return store<uint64_t>(arg, capacity_bytes());
    case BLKGETSIZE: {
      // This request counts in units of 512 bytes whatever the sector size: 1000 sectors of 4096
      // bytes answer 8000.
      const uint64_t sectors = capacity_bytes() / 512;
      // Can only be true where unsigned long has 32 bits, for disks of 2 TiB and more.
      if (sectors > ULONG_MAX) return fail(EFBIG);
      return store<unsigned long>(arg, static_cast<unsigned long>(sectors));
    }
    case BLKSSZGET: return store<int>(arg, static_cast<int>(reported_sector_size_));
    // Answers the disk's real sector size, which report_sector_size does not change.
    case BLKPBSZGET: return store<unsigned int>(arg, sector_size_);
    case BLKROGET: return store<int>(arg, read_only_ || write_protected_ ? 1 : 0);
    case BLKROSET: {
      int value = 0;
      if (!arg) return fail(EFAULT);
      memcpy(&value, arg, sizeof value);
      // Takes effect on descriptors already open too, as write_at reads the flag each time.
      // Clearing it does not lift the write protection, which is kept apart.
      read_only_ = value != 0;
      return 0;
    }
    case BLKFLSBUF: ++buffer_flushes_; return 0;
    case SG_IO: return scsi_.sg_io(arg, ScsiGeometry{sector_count_, sector_size_});
    case kDriverStateRequest:
      return driver_state_ ? store<int>(arg, *driver_state_) : fail(unknown_request_error_);
    case kClearStatusRequest:
      return clear_status_value_ ? store<int32_t>(arg, *clear_status_value_) : fail(unknown_request_error_);
    case kBadSectorRequest:
      return bad_sector_ ? store<uint64_t>(arg, *bad_sector_) : fail(unknown_request_error_);
    default: return fail(unknown_request_error_);
  }
}

std::shared_ptr<BlockDisk> add_block_disk(Board& board, std::string_view path, uint32_t sector_size,
                                          uint64_t sector_count) {
  auto disk = std::make_shared<BlockDisk>(sector_size, sector_count);
  // Set before the node is added, so the disk has its kernel's limits by the time it can be opened
  // through the board.
  disk->answer_as(board.kernel());
  board.add_node(path, disk);
  return disk;
}

}  // namespace kqhal::sim
