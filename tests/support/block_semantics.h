// One table of Linux block-device semantics, run against the simulated
// disk on a board in each kernel mode (unit tier), a real loop device
// (linux tier) and the vm tier's guest disks (AHCI, scsi_debug and
// usb-storage, on kernels 5.10, 6.1 and 6.12). All must give every row's
// answer; where they differ, the simulator is wrong. The answers were
// measured on Linux 6.18 with loop devices of 512- and 4096-byte logical
// blocks and on the guests' disks. Positions near the end count from the
// device's end, so a device of any size takes the table; its first and
// last sectors are written.
//
// Where kernels differ, a row's answer follows the limits the device
// reports instead of one kernel's answer: the buffer of a direct transfer
// (DirectIoLimits, direct_buffer_answer below).
//
// Each row opens the device afresh with its flags, optionally makes the
// device read-only (BLKROSET) or changes the status flags (F_SETFL) first,
// runs one call, as an unprivileged caller where the row says so, and
// compares the result and errno.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/kernel.h"

namespace kqhal::test {

// What a device reports about the memory of its direct transfers.
struct DirectIoLimits {
  uint32_t logical_block_size = 512;
  // queue/dma_alignment (a mask: 511 asks for 512-byte-aligned buffers), or
  // -1 where the kernel has no such attribute.
  int64_t dma_alignment = -1;
};

// How a kernel may answer a direct transfer's buffer.
enum class BufferAnswer {
  kAccepted,
  kRefused,  // EINVAL
  // Outside the reported DMA alignment but within one page: kernels of the
  // 6.18 series check a buffer's alignment only when its bio is split, and
  // a buffer inside one page makes a bio that needs no split, so some
  // accept it; later kernels refuse it. Either answer is the kernel's.
  kEither,
};

// The memory a direct transfer's buffer is cut into: pieces between the
// host's page boundaries, each a whole number of 512-byte units on every
// kernel.
inline constexpr uint64_t kBlockLayerPage = 4096;
inline bool pieces_of_whole_units(uint64_t offset_in_page, uint64_t length) {
  while (length > 0) {
    const uint64_t piece = std::min(length, kBlockLayerPage - offset_in_page % kBlockLayerPage);
    if (piece % 512 != 0) return false;
    offset_in_page += piece;
    length -= piece;
  }
  return true;
}

// The answer the device's limits give a direct transfer of `length` bytes
// whose buffer starts `offset_in_page` bytes into a page (position and
// length already whole logical blocks). The buffer's address must meet the
// DMA alignment where the kernel reports one, else the logical block size
// (the rule of kernels before the attribute, the board's among them).
inline BufferAnswer direct_buffer_answer(const DirectIoLimits& limits, uint64_t offset_in_page, uint64_t length) {
  if (!pieces_of_whole_units(offset_in_page, length)) return BufferAnswer::kRefused;
  const bool reported = limits.dma_alignment >= 0;
  const uint64_t mask = reported ? static_cast<uint64_t>(limits.dma_alignment) : limits.logical_block_size - 1;
  if ((offset_in_page & mask) == 0) return BufferAnswer::kAccepted;
  const bool one_page = offset_in_page % kBlockLayerPage + length <= kBlockLayerPage;
  return reported && one_page ? BufferAnswer::kEither : BufferAnswer::kRefused;
}

// The limits the kernel shows for block device `name` ("sdb", "loop3")
// of `logical_block_size`-byte blocks: /sys/block/NAME/queue/dma_alignment
// read through `kernel`, where it shows one.
inline DirectIoLimits read_direct_io_limits(os::Kernel& kernel, const std::string& name, uint32_t logical_block_size) {
  DirectIoLimits limits{logical_block_size, -1};
  const std::string path = "/sys/block/" + name + "/queue/dma_alignment";
  const int fd = kernel.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return limits;
  char text[32] = {};
  const ssize_t n = kernel.read(fd, text, sizeof text - 1);
  kernel.close(fd);
  char* end = nullptr;
  const long long mask = n > 0 ? strtoll(text, &end, 10) : -1;
  if (n > 0 && end != text && mask >= 0) limits.dma_alignment = mask;
  return limits;
}

// A block device to run the table on.
class BlockTarget {
 public:
  virtual ~BlockTarget() = default;
  // The kernel the calls go to and the device's path there.
  virtual os::Kernel& kernel() = 0;
  virtual std::string path() const = 0;
  virtual uint32_t sector_size() const = 0;
  // What the device reports about its direct transfers' buffers.
  virtual DirectIoLimits direct_io_limits() const = 0;
  // The error of a request its driver does not know: EINVAL from the loop
  // driver and the SCSI midlayer (scsi_debug, usb-storage), ENOTTY from
  // libata (AHCI disks), measured on the vm tier's guests.
  virtual int unknown_request_error() const { return EINVAL; }
  // Runs `call` as a caller without CAP_SYS_ADMIN.
  virtual void unprivileged(const std::function<void()>& call) = 0;
};

// A length or position: whole sectors plus bytes, counted from the start
// of the device or (from_end) from its end.
struct Span {
  int64_t sectors = 0;
  int64_t bytes = 0;
  bool from_end = false;
  int64_t in_bytes(uint32_t sector_size, int64_t device_bytes) const {
    return (from_end ? device_bytes : 0) + sectors * sector_size + bytes;
  }
};
inline Span sectors(int64_t n) { return {n, 0, false}; }
inline Span bytes(int64_t n) { return {0, n, false}; }
inline Span from_end(int64_t sector_count) { return {sector_count, 0, true}; }

// What a call answers: a value (a Span, for counts and positions) or -1
// with errno.
struct Answer {
  Span value;
  int err = 0;
};
inline Answer gives(Span value) { return {value, 0}; }
inline Answer gives(int64_t value) { return {bytes(value), 0}; }
inline Answer refuses(int err) { return {bytes(-1), err}; }

enum class Call {
  kRead,           // read(length) at position into the buffer at buffer_offset
  kWrite,          // write, likewise
  kPread,          // pread(length, position) with the file offset elsewhere; it must stay there
  kPwrite,         // pwrite, likewise
  kSeek,           // lseek(position.bytes + ..., whence)
  kSyncRange,      // sync_file_range(position, length, flags)
  kIoctl,          // ioctl(request, an int holding `value`, or null)
  kStatusFlags,    // fcntl(F_GETFL), the flags userspace names
  kDescriptorFlags,// fcntl(F_GETFD)
  kFcntl,          // fcntl(request, value)
  kOpen,           // opens the device a second time with `value` as flags: 0 when it opens
};

struct Row {
  const char* what;
  Call call;
  int open_flags = O_RDWR | O_DIRECT | O_CLOEXEC;
  Span position{};
  Span length{};
  int64_t buffer_offset = 0;
  unsigned long request = 0;  // ioctl or fcntl command; whence for kSeek; flags for kSyncRange
  long value = 0;             // ioctl argument value, fcntl argument, open flags
  bool null_argument = false; // ioctl with a null pointer
  bool read_only = false;     // BLKROSET 1 before the call (reset after)
  int set_flags = -1;         // F_SETFL with these before the call
  bool unprivileged = false;
  // A direct transfer whose answer depends on its buffer: the answers below
  // hold where direct_buffer_answer accepts the buffer; where it refuses it,
  // EINVAL.
  bool buffer_rule = false;
  // A request the driver does not know: refused with the target's
  // unknown_request_error().
  bool unknown_to_the_driver = false;
  Answer at512{};             // on a 512-byte-sector device
  Answer at4096{};            // on a 4096-byte-sector device
};

constexpr int kDevSectors = 16;  // the size of the unit and linux tiers' devices
// The status flags userspace headers name (the kernel adds O_LARGEFILE).
constexpr int kNamedStatusFlags = O_ACCMODE | O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME | O_SYNC | O_DSYNC | O_ASYNC;
constexpr unsigned kAllSyncFlags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

// The rows. Where a 4096-byte device answers differently the second answer
// says so.
inline const std::vector<Row>& block_semantics_rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    auto both = [](Answer a) { return std::pair{a, a}; };
    auto add = [&r](Row row, std::pair<Answer, Answer> answers) {
      row.at512 = answers.first;
      row.at4096 = answers.second;
      r.push_back(row);
    };
    const int direct = O_RDWR | O_DIRECT | O_CLOEXEC;
    const int buffered = O_RDWR | O_CLOEXEC;
    for (Call call : {Call::kRead, Call::kWrite}) {
      const bool w = call == Call::kWrite;
      // Direct I/O: position and length in whole logical blocks; the buffer
      // as the device's limits say (direct_buffer_answer).
      add({w ? "direct write, aligned" : "direct read, aligned", call, direct, sectors(2), sectors(1)}, both(gives(sectors(1))));
      struct Buffer {
        const char* write;
        const char* read;
        int64_t offset;
      };
      const Buffer buffers[] = {
          {"direct write, buffer at +512", "direct read, buffer at +512", 512},
          {"direct write, buffer at +1 inside a page", "direct read, buffer at +1 inside a page", 1},
          {"direct write, buffer at +256", "direct read, buffer at +256", 256},
          {"direct write, buffer across a page at +4095", "direct read, buffer across a page at +4095", 4095},
      };
      for (const Buffer& b : buffers) {
        // At +1 one sector (inside a page on a 512-byte device); two elsewhere.
        const Span length = sectors(b.offset == 1 ? 1 : 2);
        Row row{w ? b.write : b.read, call, direct, sectors(0), length, b.offset};
        row.buffer_rule = true;
        add(row, both(gives(length)));
      }
      add({w ? "direct write, position inside a block" : "direct read, position inside a block", call, direct,
           bytes(256), sectors(1)},
          both(refuses(EINVAL)));
      add({w ? "direct write, length not whole blocks" : "direct read, length not whole blocks", call, direct,
           sectors(0), Span{1, 256}},
          both(refuses(EINVAL)));
      add({w ? "buffered write, anything" : "buffered read, anything", call, buffered, bytes(3), bytes(100), 7},
          both(gives(100)));
      // The end of the device: short counts across it; at it, end of file
      // for reads and no space for writes.
      add({w ? "write across the end" : "read across the end", call, direct, from_end(-1), sectors(2)},
          both(gives(sectors(1))));
      add({w ? "write at the end" : "read at the end", call, direct, from_end(0), sectors(1)},
          both(w ? refuses(ENOSPC) : gives(0)));
      add({w ? "write of nothing at the end" : "read of nothing at the end", call, direct, from_end(0), bytes(0)},
          both(gives(0)));
      // Access modes and a read-only device, which still opens for writing.
      add({w ? "write on a read-only descriptor" : "read on a write-only descriptor", call,
           (w ? O_RDONLY : O_WRONLY) | O_CLOEXEC, sectors(0), sectors(1)},
          both(refuses(EBADF)));
      Row ro{w ? "write on a read-only device" : "read on a read-only device", call, direct, sectors(0), sectors(1)};
      ro.read_only = true;
      add(ro, both(w ? refuses(EPERM) : gives(sectors(1))));
    }
    // Positioned transfers: the same rules at their own position, which
    // may lie past the end; the file offset stays where it was.
    struct Positioned {
      const char* what;
      int flags;
      Span position, length;
      Answer read, write;
    };
    const Positioned positioned[] = {
        {"aligned", direct, sectors(2), sectors(1), gives(sectors(1)), gives(sectors(1))},
        {"position inside a block", direct, bytes(256), sectors(1), refuses(EINVAL), refuses(EINVAL)},
        {"negative position", direct, bytes(-512), sectors(1), refuses(EINVAL), refuses(EINVAL)},
        {"across the end", direct, from_end(-1), sectors(2), gives(sectors(1)), gives(sectors(1))},
        {"at the end", direct, from_end(0), sectors(1), gives(0), refuses(ENOSPC)},
        {"past the end", direct, from_end(1), sectors(1), gives(0), refuses(ENOSPC)},
        {"buffered, anything", buffered, bytes(3), bytes(100), gives(100), gives(100)},
        {"on a descriptor of the other direction", O_CLOEXEC, sectors(0), sectors(1), gives(sectors(1)),
         refuses(EBADF)},
    };
    static std::deque<std::string> names;  // the rows' names live as long as the rows
    for (const Positioned& p : positioned) {
      for (Call call : {Call::kPread, Call::kPwrite}) {
        const bool w = call == Call::kPwrite;
        // O_CLOEXEC alone is O_RDONLY: the other direction for a pwrite;
        // a pread on it reads.
        names.push_back(std::string(w ? "pwrite, " : "pread, ") + p.what);
        Row row{names.back().c_str(), call, p.flags, p.position, p.length, p.flags == buffered ? 7 : 0};
        add(row, both(w ? p.write : p.read));
      }
    }
    Row pread_on_write_only{"pread on a write-only descriptor", Call::kPread, O_WRONLY | O_CLOEXEC, sectors(0),
                            sectors(1)};
    add(pread_on_write_only, both(refuses(EBADF)));

    Row ro_open{"a read-only device opens for writing", Call::kOpen};
    ro_open.value = O_RDWR | O_CLOEXEC;
    ro_open.read_only = true;
    add(ro_open, both(gives(0)));
    Row ro_get{"BLKROGET on a read-only device", Call::kIoctl};
    ro_get.request = BLKROGET;
    ro_get.read_only = true;
    add(ro_get, both(gives(1)));  // the int the request filled

    // Positions stay within the device.
    struct Seek {
      const char* what;
      Span position;
      int whence;
      Answer answer;
    };
    const Seek seeks[] = {
        {"seek to the end", bytes(0), SEEK_END, gives(from_end(0))},
        {"seek past the end", Span{0, 1, true}, SEEK_SET, refuses(EINVAL)},
        {"seek before the start", bytes(-1), SEEK_SET, refuses(EINVAL)},
        {"seek beyond SEEK_END", bytes(1), SEEK_END, refuses(EINVAL)},
        {"SEEK_DATA", bytes(0), SEEK_DATA, refuses(EINVAL)},
        {"SEEK_HOLE", bytes(0), SEEK_HOLE, refuses(EINVAL)},
    };
    for (const Seek& s : seeks) {
      Row row{s.what, Call::kSeek, direct, s.position};
      row.request = static_cast<unsigned long>(s.whence);
      add(row, both(s.answer));
    }

    // sync_file_range checks its arguments, not the device's size.
    struct SyncRange {
      const char* what;
      Span offset, nbytes;
      unsigned flags;
      Answer answer;
    };
    const SyncRange syncs[] = {
        {"sync_file_range, all flags", sectors(0), sectors(4), kAllSyncFlags, gives(0)},
        {"sync_file_range, no flags, to the end", sectors(0), bytes(0), 0, gives(0)},
        {"sync_file_range past the end", from_end(4), sectors(1), kAllSyncFlags, gives(0)},
        {"sync_file_range, unknown flag", sectors(0), sectors(1), 0x8, refuses(EINVAL)},
        {"sync_file_range, negative offset", bytes(-4096), bytes(4096), kAllSyncFlags, refuses(EINVAL)},
        {"sync_file_range, negative length", sectors(0), bytes(-1), kAllSyncFlags, refuses(EINVAL)},
    };
    for (const SyncRange& s : syncs) {
      Row row{s.what, Call::kSyncRange, direct, s.offset, s.nbytes};
      row.request = s.flags;
      add(row, both(s.answer));
    }

    // F_SETFL changes O_APPEND, O_NONBLOCK, O_DIRECT and O_NOATIME only:
    // not the access mode, not O_SYNC.
    Row setfl{"F_SETFL changes only the changeable flags", Call::kStatusFlags, direct};
    setfl.set_flags = O_RDONLY | O_NONBLOCK | O_APPEND | O_NOATIME | O_SYNC | O_TRUNC | O_CREAT;
    add(setfl, both(gives(O_RDWR | O_NONBLOCK | O_APPEND | O_NOATIME)));
    Row opened{"F_GETFL after open", Call::kStatusFlags, O_RDWR | O_DIRECT | O_SYNC | O_CLOEXEC};
    add(opened, both(gives(O_RDWR | O_DIRECT | O_SYNC)));
    Row cleared{"F_SETFL clears O_DIRECT: misaligned transfers pass", Call::kWrite, direct, bytes(3), bytes(100), 7};
    cleared.set_flags = 0;
    add(cleared, both(gives(100)));
    Row set{"F_SETFL sets O_DIRECT: misaligned transfers fail", Call::kWrite, buffered, bytes(3), bytes(100), 7};
    set.set_flags = O_DIRECT;
    add(set, both(refuses(EINVAL)));
    Row unknown_cmd{"unknown fcntl command", Call::kFcntl};
    unknown_cmd.request = 1234;
    add(unknown_cmd, both(refuses(EINVAL)));
    add({"F_GETFD with O_CLOEXEC", Call::kDescriptorFlags, direct}, both(gives(FD_CLOEXEC)));
    add({"F_GETFD without O_CLOEXEC", Call::kDescriptorFlags, O_RDWR | O_DIRECT}, both(gives(0)));

    // Requests: unknown ones, a bad argument, and those that need
    // CAP_SYS_ADMIN.
    struct Request {
      const char* what;
      unsigned long request;
      bool null_argument, unprivileged;
      Answer answer;
    };
    const Request requests[] = {
        {"unknown request", 0x1234, false, false, refuses(0)},
        {"the board driver's state request on a plain disk", 0x5400, false, false, refuses(0)},
        {"BLKGETSIZE64 into nothing", BLKGETSIZE64, true, false, refuses(EFAULT)},
        {"BLKFLSBUF", BLKFLSBUF, true, false, gives(0)},
        {"BLKFLSBUF unprivileged", BLKFLSBUF, true, true, refuses(EACCES)},
        {"BLKROSET unprivileged", BLKROSET, false, true, refuses(EACCES)},
        {"BLKSSZGET unprivileged", BLKSSZGET, false, true, gives(0)},
    };
    for (const Request& q : requests) {
      Row row{q.what, Call::kIoctl, direct};
      row.request = q.request;
      row.null_argument = q.null_argument;
      row.unprivileged = q.unprivileged;
      row.unknown_to_the_driver = q.answer.value.bytes < 0 && q.answer.err == 0;
      add(row, both(q.answer));
    }
    return r;
  }();
  return rows;
}

namespace block_semantics_detail {

struct Result {
  int64_t value;
  int err;
};

// Buffers for the transfers: page-aligned, room for an offset below a page
// plus two 4096-byte sectors.
struct AlignedBuffer {
  static constexpr size_t kBytes = 4 * 4096;
  AlignedBuffer() {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, kBytes) != 0) throw std::bad_alloc();
    memset(p, 0x5A, kBytes);
    data.reset(static_cast<uint8_t*>(p));
  }
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  std::unique_ptr<uint8_t, Free> data;
};

inline int set_read_only(os::Kernel& k, int fd, int value) { return k.ioctl(fd, BLKROSET, &value); }

inline Result run_call(BlockTarget& target, const Row& row, int fd, int64_t device_bytes) {
  os::Kernel& k = target.kernel();
  const uint32_t ss = target.sector_size();
  const int64_t position = row.position.in_bytes(ss, device_bytes);
  const int64_t length = row.length.in_bytes(ss, device_bytes);
  AlignedBuffer buffer;
  uint8_t* buf = buffer.data.get() + row.buffer_offset;
  auto seek_first = [&]() { return k.lseek(fd, position, SEEK_SET) == position; };
  // A positioned transfer with the file offset at sector 1: its result, or
  // -3 when the offset moved.
  const int64_t elsewhere = ss;
  auto positioned = [&](auto transfer) -> int64_t {
    if (k.lseek(fd, elsewhere, SEEK_SET) != elsewhere) return -2;
    const int64_t n = transfer();
    const int saved = errno;
    if (k.lseek(fd, 0, SEEK_CUR) != elsewhere) return -3;
    errno = saved;
    return n;
  };
  int64_t value = -1;
  int err = 0;
  int arg = static_cast<int>(row.value);
  // errno is read inside: the call may run on another thread.
  auto call = [&] {
    errno = 0;
    switch (row.call) {
      case Call::kRead: value = seek_first() ? k.read(fd, buf, static_cast<size_t>(length)) : -2; break;
      case Call::kWrite: value = seek_first() ? k.write(fd, buf, static_cast<size_t>(length)) : -2; break;
      case Call::kPread:
        value = positioned([&] { return k.pread(fd, buf, static_cast<size_t>(length), position); });
        break;
      case Call::kPwrite:
        value = positioned([&] { return k.pwrite(fd, buf, static_cast<size_t>(length), position); });
        break;
      case Call::kSeek: value = k.lseek(fd, position, static_cast<int>(row.request)); break;
      case Call::kSyncRange: value = k.sync_file_range(fd, position, length, static_cast<unsigned>(row.request)); break;
      case Call::kIoctl:
        value = k.ioctl(fd, row.request, row.null_argument ? nullptr : &arg);
        if (value == 0 && row.request == BLKROGET) value = arg;
        break;
      case Call::kStatusFlags: value = k.fcntl(fd, F_GETFL, 0); if (value >= 0) value &= kNamedStatusFlags; break;
      case Call::kDescriptorFlags: value = k.fcntl(fd, F_GETFD, 0); break;
      case Call::kFcntl: value = k.fcntl(fd, static_cast<int>(row.request), row.value); break;
      case Call::kOpen: {
        const int other = k.open(target.path().c_str(), static_cast<int>(row.value), 0);
        value = other >= 0 ? 0 : -1;
        if (other >= 0) k.close(other);
        break;
      }
    }
    err = value < 0 ? errno : 0;
  };
  if (row.unprivileged) target.unprivileged(call);
  else call();
  return {value, err};
}

}  // namespace block_semantics_detail

// Runs every row on `target`, reporting each disagreement.
inline void run_block_semantics(BlockTarget& target) {
  using namespace block_semantics_detail;
  os::Kernel& k = target.kernel();
  const uint32_t ss = target.sector_size();
  int64_t device_bytes = 0;
  {
    const int fd = k.open(target.path().c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << target.path() << ": " << strerror(errno);
    uint64_t bytes = 0;
    const int r = k.ioctl(fd, BLKGETSIZE64, &bytes);
    k.close(fd);
    ASSERT_EQ(r, 0) << "BLKGETSIZE64: " << strerror(errno);
    device_bytes = static_cast<int64_t>(bytes);
  }
  for (const Row& row : block_semantics_rows()) {
    SCOPED_TRACE(row.what);
    Answer want = ss == 4096 ? row.at4096 : row.at512;
    BufferAnswer buffer = BufferAnswer::kAccepted;
    if (row.buffer_rule) {
      buffer = direct_buffer_answer(target.direct_io_limits(), static_cast<uint64_t>(row.buffer_offset),
                                    static_cast<uint64_t>(row.length.in_bytes(ss, device_bytes)));
      if (buffer == BufferAnswer::kRefused) want = refuses(EINVAL);
    }
    if (row.unknown_to_the_driver) want = refuses(target.unknown_request_error());
    int fd = k.open(target.path().c_str(), row.open_flags, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    if (row.read_only) {
      EXPECT_EQ(set_read_only(k, fd, 1), 0) << strerror(errno);
    }
    if (row.set_flags >= 0) {
      EXPECT_EQ(k.fcntl(fd, F_SETFL, row.set_flags), 0) << strerror(errno);
    }
    const Result got = run_call(target, row, fd, device_bytes);
    if (row.read_only) {
      EXPECT_EQ(set_read_only(k, fd, 0), 0);
    }
    k.close(fd);
    const int64_t want_value = want.value.in_bytes(ss, device_bytes);
    if (buffer == BufferAnswer::kEither && got.value < 0 && got.err == EINVAL) {
      continue;  // refused within one page: the stricter of the kernels' answers
    }
    EXPECT_EQ(got.value, want_value);
    if (want_value < 0) {
      EXPECT_EQ(got.err, want.err) << "got " << strerror(got.err) << ", want " << strerror(want.err);
    }
  }
}

}  // namespace kqhal::test
