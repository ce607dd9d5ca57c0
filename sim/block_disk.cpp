/*
 * Models a disk as an open file sees it: descriptors move bytes between a caller's buffer and one
 * shared medium. A transfer first passes the access mode, plug and medium tests, is cut at the
 * disk's end, then meets the alignment test and the planted faults; only after these does it touch
 * the medium, the position and the counters. Position and open flags belong to the descriptor,
 * while faults, counters and device state belong to the disk, so descriptors of one disk affect
 * each other. Opening needs the disk to be owned by a shared_ptr, as add_block_disk() arranges.
 */
#include "sim/block_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "sim/board.h"

namespace kqhal::sim {

// One open descriptor of a disk: its own file position and open flags. It
// holds the disk alive, so it keeps failing sensibly after the node is gone.
class BlockDiskDescriptor : public OpenDevice {
 public:
  BlockDiskDescriptor(std::shared_ptr<BlockDisk> disk, int flags) : disk_(std::move(disk)), flags_(flags) {
    // Uses the member, because the parameter `disk` was moved from and is now null.
    ++disk_->open_count_;
  }
  ~BlockDiskDescriptor() override { --disk_->open_count_; }

  ssize_t read(void* buf, size_t len) override;
  ssize_t write(const void* buf, size_t len) override;
  off64_t lseek(off64_t off, int whence) override;
  int ioctl(unsigned long request, void* arg) override { return disk_->answer_ioctl(request, arg); }
  int fsync() override { return sync(); }
  int fdatasync() override { return sync(); }
  int sync_file_range(off64_t, off64_t, unsigned) override { return sync(); }

 private:
  int access_mode() const { return flags_ & O_ACCMODE; }
  bool direct() const { return (flags_ & O_DIRECT) != 0; }
  // The length a transfer of `len` bytes at the current position moves:
  // block devices cut transfers at the end of the medium.
  uint64_t clipped(size_t len) const { return std::min<uint64_t>(len, disk_->size_bytes() - pos_); }
  // Direct I/O needs the position, the length and the buffer address to be
  // multiples of the logical block size.
  bool misaligned(const void* buf, uint64_t len) const;
  int sync();

  std::shared_ptr<BlockDisk> disk_;
  int flags_;
  // Must not exceed the disk's size when clipped() subtracts it, or the result wraps to a huge
  // length; read and write test for the end first.
  uint64_t pos_ = 0;
};

bool BlockDiskDescriptor::misaligned(const void* buf, uint64_t len) const {
  if (!direct()) return false;
  // The sector size is a power of two, so size - 1 masks the remainder bits: 512 gives 511. ORing
  // the three values tests them at once; a length of 100 leaves bits set and fails.
  const uint64_t mask = disk_->sector_size_ - 1;
  return ((pos_ | len | reinterpret_cast<uintptr_t>(buf)) & mask) != 0;
}

ssize_t BlockDiskDescriptor::read(void* buf, size_t len) {
  if (access_mode() == O_WRONLY) return fail(EBADF);
  if (disk_->unplugged_ || !disk_->medium_present_) return fail(EIO);
  if (pos_ >= disk_->size_bytes()) return 0;
  const uint64_t n = clipped(len);
  // Only a zero `len` gets here. It must stop now, since read_fault() computes offset + len - 1
  // and needs at least one byte.
  if (n == 0) return 0;
  if (!buf) return fail(EFAULT);
  if (misaligned(buf, n)) return fail(EINVAL);
  if (int err = disk_->read_fault(pos_, n)) {
    ++disk_->failed_reads_;
    return fail(err);
  }
  disk_->medium_.read(pos_, buf, n);
  pos_ += n;
  ++disk_->reads_;
  disk_->bytes_read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t BlockDiskDescriptor::write(const void* buf, size_t len) {
  if (access_mode() == O_RDONLY) return fail(EBADF);
  if (disk_->unplugged_ || !disk_->medium_present_) return fail(EIO);
  // open() refuses writable descriptors on a read-only disk, so this catches a disk that turned
  // read-only after the open.
  if (disk_->read_only_) return fail(EPERM);
  if (len == 0) return 0;
  if (pos_ >= disk_->size_bytes()) return fail(ENOSPC);
  const uint64_t n = clipped(len);
  if (!buf) return fail(EFAULT);
  if (misaligned(buf, n)) return fail(EINVAL);
  // Asked last because it uses up a counted fault; a call refused by an earlier test leaves the
  // count alone.
  if (int err = disk_->take_write_fault(pos_, n)) {
    ++disk_->failed_writes_;
    return fail(err);
  }
  disk_->medium_.write(pos_, buf, n);
  pos_ += n;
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
  // Reached only for a valid target, so a refused seek keeps the old position. The size itself is
  // allowed, which lets SEEK_END with offset 0 report it.
  pos_ = static_cast<uint64_t>(target);
  return target;
}

// Writes go straight to the medium, so there is nothing to flush: only the plug is tested and the
// call counted.
int BlockDiskDescriptor::sync() {
  if (disk_->unplugged_) return fail(EIO);
  ++disk_->syncs_;
  return 0;
}

// ---- BlockDisk -------------------------------------------------------------

BlockDisk::BlockDisk(uint32_t logical_sector_size, uint64_t sector_count)
    : sector_size_(logical_sector_size),
      sector_count_(sector_count),
      medium_(checked_size(logical_sector_size, sector_count)),
      reported_sector_size_(logical_sector_size) {}

BlockDisk::~BlockDisk() = default;

uint64_t BlockDisk::checked_size(uint32_t logical_sector_size, uint64_t sector_count) {
  if (logical_sector_size < 512 || (logical_sector_size & (logical_sector_size - 1)) != 0) {
    throw std::invalid_argument("a logical sector size is a power of two of at least 512");
  }
  // Divides instead of multiplying, so the test itself cannot overflow; the test above has already
  // ruled out a zero divisor.
  if (logical_sector_size > SparseMedium::kChunkBytes || sector_count > INT64_MAX / logical_sector_size) {
    throw std::invalid_argument("a disk's size in bytes fits a signed 64-bit position");
  }
  return uint64_t{logical_sector_size} * sector_count;
}

void BlockDisk::fail_reads_at(uint64_t sector, int err) {
  if (err == 0) read_faults_.erase(sector);
  else read_faults_[sector] = err;
}

// A positive `times` counts down with each failure and the fault then vanishes, 0 removes it at
// once, and a negative one lasts until replaced or removed.
void BlockDisk::fail_writes_at(uint64_t sector, int err, int times) {
  if (err == 0 || times == 0) write_faults_.erase(sector);
  else write_faults_[sector] = WriteFault{err, times};
}

void BlockDisk::fail_request(unsigned long request, int err) {
  if (err == 0) request_faults_.erase(request);
  else request_faults_[request] = err;
}

int BlockDisk::read_fault(uint64_t offset, uint64_t len) const {
  // `last` is inclusive: with 512-byte sectors, offset 512 and length 1024 cover sectors 1 and 2,
  // so a fault on 3 stays out. The lowest faulty sector in range decides the error.
  const uint64_t first = offset / sector_size_, last = (offset + len - 1) / sector_size_;
  auto it = read_faults_.lower_bound(first);
  return it != read_faults_.end() && it->first <= last ? it->second : 0;
}

int BlockDisk::take_write_fault(uint64_t offset, uint64_t len) {
  const uint64_t first = offset / sector_size_, last = (offset + len - 1) / sector_size_;
  auto it = write_faults_.lower_bound(first);
  if (it == write_faults_.end() || it->first > last) return 0;
  // Copied before the erase below, which invalidates the iterator. A write over several faulty
  // sectors uses up one count, that of the lowest.
  const int err = it->second.err;
  if (it->second.times > 0 && --it->second.times == 0) write_faults_.erase(it);
  return err;
}

std::unique_ptr<OpenDevice> BlockDisk::open(int flags) {
  if (unplugged_) return errno = ENXIO, nullptr;
  if (!medium_present_) return errno = ENOMEDIUM, nullptr;
  if (open_error_) return errno = open_error_, nullptr;
  if (read_only_ && (flags & O_ACCMODE) != O_RDONLY) return errno = EROFS, nullptr;
  return std::make_unique<BlockDiskDescriptor>(shared_from_this(), flags);
}

namespace {

// T fixes how many bytes land in the caller's buffer, so each request must name the type its ioctl
// defines.
template <typename T>
int store(void* arg, T value) {
  if (!arg) return fail(EFAULT);
  memcpy(arg, &value, sizeof value);
  return 0;
}

}  // namespace

int BlockDisk::answer_ioctl(unsigned long request, void* arg) {
  if (unplugged_) return fail(ENODEV);
  // Planted errors come before the switch, so they override even requests that would otherwise
  // succeed.
  if (auto it = request_faults_.find(request); it != request_faults_.end()) return fail(it->second);
  switch (request) {
    case BLKGETSIZE64: return store<uint64_t>(arg, capacity_bytes());
    case BLKGETSIZE: {
      // BLKGETSIZE counts 512-byte units whatever the sector size: 4,096,000 bytes give 8000.
      const uint64_t sectors = capacity_bytes() / 512;
      if (sectors > ULONG_MAX) return fail(EFBIG);
      return store<unsigned long>(arg, static_cast<unsigned long>(sectors));
    }
    // Answers a separate value that starts as the real sector size; alignment and faults keep
    // using sector_size_.
    case BLKSSZGET: return store<int>(arg, static_cast<int>(reported_sector_size_));
    case BLKPBSZGET: return store<unsigned int>(arg, sector_size_);
    case BLKROGET: return store<int>(arg, read_only_ ? 1 : 0);
    case BLKFLSBUF: ++buffer_flushes_; return 0;
    case SG_IO: return scsi_.sg_io(arg, ScsiGeometry{sector_count_, sector_size_});
    case kDriverStateRequest:
      // Without a value set, the request fails like an unknown one.
      return driver_state_ ? store<int>(arg, *driver_state_) : fail(ENOTTY);
    case kClearStatusRequest:
      return clear_status_value_ ? store<int32_t>(arg, *clear_status_value_) : fail(ENOTTY);
    case kBadSectorRequest:
      return bad_sector_ ? store<uint64_t>(arg, *bad_sector_) : fail(ENOTTY);
    default: return fail(ENOTTY);
  }
}

std::shared_ptr<BlockDisk> add_block_disk(Board& board, std::string_view path, uint32_t sector_size,
                                          uint64_t sector_count) {
  auto disk = std::make_shared<BlockDisk>(sector_size, sector_count);
  board.add_node(path, disk);
  return disk;
}

}  // namespace kqhal::sim
