// The Linux block-device semantics the simulated disk claims: positions,
// direct I/O alignment, the end of the medium, access modes, the block
// ioctls, the board driver's private requests, faults and removal.
#include "sim/storage/block_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/kernel/board.h"

namespace kqhal::sim {
namespace {

// A page-aligned buffer filled with `fill`.
struct Buffer {
  // The extra 4096 bytes let a transfer start at an offset into the buffer and still stay inside
  // the allocation: 8192 bytes from offset 512 end at 8704 of 12288. Offsets above 4096 with a
  // full-length transfer would overrun it.
  explicit Buffer(size_t size, uint8_t fill = 0) : size(size) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size + 4096) != 0) throw std::bad_alloc();
    data.reset(static_cast<uint8_t*>(p));
    memset(p, fill, size + 4096);
  }
  // The start is aligned to 4096, so the offset alone decides how the returned address is aligned.
  uint8_t* get(size_t offset = 0) { return data.get() + offset; }
  // Memory from posix_memalign must go back through free, which the default deleter of unique_ptr
  // would not call.
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  size_t size;
  std::unique_ptr<uint8_t, Free> data;
};

// Gives each test a fresh board. make() must run before open(), since it creates the /dev/sdb node
// that open() names. Inside a test a bare open() is this member, which hides the C library's
// function and goes to the simulated board.
class BlockDiskTest : public ::testing::Test {
 protected:
  std::shared_ptr<BlockDisk> make(uint32_t sector_size, uint64_t sectors) {
    return add_block_disk(board, "/dev/sdb", sector_size, sectors);
  }
  int open(int flags) { return board.open("/dev/sdb", flags, 0); }

  Board board;
};

// pread and pwrite on a device and on a plain file of the tree move the
// bytes at the position they name and leave the file offset where it was;
// a negative position is EINVAL.
TEST_F(BlockDiskTest, PositionedTransfersLeaveTheFileOffsetWhereItWas) {
  auto disk = make(512, 64);
  int fd = open(O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(board.lseek(fd, 2 * 512, SEEK_SET), 2 * 512);
  Buffer data(512, 0x6B), back(512);
  // The write lands in sector 9, at byte 4608, while the descriptor's offset stays at 1024 through
  // all three positioned calls, the refused one included.
  EXPECT_EQ(board.pwrite(fd, data.get(), 512, 9 * 512), 512);
  EXPECT_EQ(disk->sector(9)[0], 0x6B);
  EXPECT_EQ(board.pread(fd, back.get(), 512, 9 * 512), 512);
  EXPECT_EQ(back.get()[511], 0x6B);
  EXPECT_EQ(board.pread(fd, back.get(), 512, -512), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(board.lseek(fd, 0, SEEK_CUR), 2 * 512);
  board.close(fd);

  board.write_file("/etc/positioned", "0123456789");
  fd = board.open("/etc/positioned", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(board.lseek(fd, 3, SEEK_SET), 3);
  // The fourth byte stays zero and ends the string for EXPECT_STREQ, as pread adds no terminator.
  char text[4] = {};
  EXPECT_EQ(board.pread(fd, text, 3, 6), 3);
  EXPECT_STREQ(text, "678");
  EXPECT_EQ(board.pwrite(fd, "ab", 2, 0), 2);
  EXPECT_EQ(board.lseek(fd, 0, SEEK_CUR), 3);
  board.close(fd);
  // Writing two bytes at 0 overwrites in place and does not truncate the rest.
  EXPECT_EQ(board.read_file("/etc/positioned"), "ab23456789");
}

TEST_F(BlockDiskTest, DataReachesTheMediumAtEachDescriptorsOwnPosition) {
  auto disk = make(512, 64);
  // Both descriptors reach the same medium but keep their own offsets: the writer ends at 5 * 512
  // while the reader seeks to sector 7 by itself.
  int writer = open(O_RDWR), reader = open(O_RDONLY);
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  Buffer data(1024, 0xA5);
  ASSERT_EQ(board.lseek(writer, 3 * 512, SEEK_SET), 3 * 512);
  ASSERT_EQ(board.write(writer, data.get(), 1024), 1024);
  EXPECT_EQ(board.lseek(writer, 0, SEEK_CUR), 5 * 512);
  EXPECT_EQ(disk->sector(3)[0], 0xA5);
  EXPECT_EQ(disk->sector(4)[511], 0xA5);
  EXPECT_EQ(disk->sector(5)[0], 0);

  disk->sector(7)[9] = 0x3C;  // a fixture written straight to the medium
  Buffer back(512);
  ASSERT_EQ(board.lseek(reader, 7 * 512, SEEK_SET), 7 * 512);
  ASSERT_EQ(board.read(reader, back.get(), 512), 512);
  EXPECT_EQ(back.get()[9], 0x3C);
  // Counters count calls, not sectors: the 1024 bytes over sectors 3 and 4 are one write. The byte
  // put straight into sector 7 bypasses the descriptor path and is not counted.
  EXPECT_EQ(disk->writes(), 1);
  EXPECT_EQ(disk->bytes_written(), 1024u);
  EXPECT_EQ(disk->reads(), 1);
  EXPECT_EQ(disk->open_count(), 2);
  board.close(writer);
  board.close(reader);
  EXPECT_EQ(disk->open_count(), 0);
}

// The buffer rule of each kernel, case by case: the logical block size on
// the board's kernel (3.0) and on 5.10, the queue's DMA alignment on 6.x
// (511 as AHCI and USB disks keep it, 3 as scsi_debug's on amd64); the
// position and the length are whole blocks everywhere.
TEST_F(BlockDiskTest, DirectIoRulesOfEachKernel) {
  struct Kernel {
    KernelSeries series;
    // The alignment is a mask of address bits that must be zero: 511 asks for multiples of 512, 3
    // for multiples of 4. An offset of 256 fails the first (256 & 511 = 256) and passes the second
    // (256 & 3 = 0).
    std::optional<uint32_t> dma_alignment;  // set after the kernel's own
    const char* name;
  };
  const Kernel kernels[] = {{kBoardKernel, std::nullopt, "3.0"},
                            {{5, 10}, std::nullopt, "5.10"},
                            {{6, 1}, std::nullopt, "6.1"},
                            {{6, 12}, 3, "6.12, alignment 3"}};
  struct Case {
    uint32_t sector_size;
    size_t buffer_offset, length;
    off64_t position;
    bool direct;
    // The columns follow the order of kernels, so a kernel added there needs a column in every
    // case.
    bool ok[4];  // on each kernel above
  };
  // A buffer at +512 on a 4096-byte-sector disk shows where the rules part: 512 is not a multiple
  // of the logical block, so 3.0 and 5.10 refuse it, but 512 & 511 = 0, so both 6.x columns accept
  // it. An offset of 1 fails under all four, since 1 & 3 is not zero.
  const Case cases[] = {
      {512, 0, 512, 0, true, {true, true, true, true}},
      {512, 0, 1536, 1024, true, {true, true, true, true}},
      {512, 256, 1024, 0, true, {false, false, false, true}},
      {512, 1, 512, 0, true, {false, false, false, false}},
      {512, 4, 4096, 0, true, {false, false, false, true}},  // across a page
      {512, 0, 100, 0, true, {false, false, false, false}},
      {512, 0, 512, 100, true, {false, false, false, false}},
      {4096, 0, 4096, 4096, true, {true, true, true, true}},
      {4096, 512, 8192, 0, true, {false, false, true, true}},
      {4096, 256, 4096, 0, true, {false, false, false, true}},
      {4096, 0, 512, 0, true, {false, false, false, false}},
      {4096, 0, 4096, 512, true, {false, false, false, false}},
      {4096, 7, 100, 3, false, {true, true, true, true}},  // buffered: anything goes
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < std::size(kernels); ++k) {
      SCOPED_TRACE(::testing::Message() << c.sector_size << " buf+" << c.buffer_offset << " len " << c.length
                                        << " at " << c.position << (c.direct ? " direct" : " buffered") << " on "
                                        << kernels[k].name);
      // A new board and disk for each pair keeps the transfer counters at zero, so the refusal
      // branch can check that nothing reached the medium.
      Board fresh;
      fresh.set_kernel(kernels[k].series);
      auto disk = add_block_disk(fresh, "/dev/sdb", c.sector_size, 16);
      if (kernels[k].dma_alignment) disk->set_dma_alignment(kernels[k].dma_alignment);
      int fd = fresh.open("/dev/sdb", O_RDWR | (c.direct ? O_DIRECT : 0), 0);
      ASSERT_GE(fd, 0);
      Buffer data(c.length, 0x5A);
      ASSERT_EQ(fresh.lseek(fd, c.position, SEEK_SET), c.position);
      ssize_t wrote = fresh.write(fd, data.get(c.buffer_offset), c.length);
      // A successful write moves the offset, so the read needs its own seek to cover the same
      // range.
      ASSERT_EQ(fresh.lseek(fd, c.position, SEEK_SET), c.position);
      ssize_t read = fresh.read(fd, data.get(c.buffer_offset), c.length);
      if (c.ok[k]) {
        EXPECT_EQ(wrote, static_cast<ssize_t>(c.length));
        EXPECT_EQ(read, static_cast<ssize_t>(c.length));
        // The read goes back into the buffer that was written from, so the buffer proves nothing
        // about the data; the medium is checked instead.
        EXPECT_EQ(disk->byte_at(c.position), 0x5A);
      } else {
        EXPECT_EQ(wrote, -1);
        EXPECT_EQ(read, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(disk->writes() + disk->reads(), 0);
        EXPECT_EQ(fresh.lseek(fd, 0, SEEK_CUR), c.position) << "a refused transfer leaves the position";
      }
      fresh.close(fd);
    }
  }
}

// The board answers as its own kernel unless told otherwise: a direct read
// into a buffer at +256 on a 512-byte disk is refused, as the 3.0 series
// (and 5.10) refuse it; set to a newer kernel, the board's disks keep the
// block layer's DMA alignment of 511 and refuse it still, as the 6.1 and
// 6.12 guests' AHCI and USB disks do, while a disk whose queue asks for
// less (scsi_debug's 3) takes it, as those kernels do.
TEST(BlockDiskKernels, ABufferAt256IsRefusedByDefaultAndTakenWhereANewerKernelsQueueAllows) {
  // Returns the byte count together with errno. errno is cleared first, so that success yields 0,
  // and saved before close, which could overwrite it.
  auto read_at_256 = [](Board& board, std::optional<uint32_t> dma_alignment) {
    auto disk = add_block_disk(board, "/dev/sdb", 512, 16);
    if (dma_alignment) disk->set_dma_alignment(dma_alignment);
    const int fd = board.open("/dev/sdb", O_RDONLY | O_DIRECT, 0);
    Buffer buffer(1024);
    errno = 0;
    const ssize_t n = board.read(fd, buffer.get(256), 1024);
    const int err = errno;
    board.close(fd);
    return std::pair{n, err};
  };
  Board by_default;
  EXPECT_EQ(by_default.kernel(), kBoardKernel);
  EXPECT_EQ(read_at_256(by_default, std::nullopt), std::pair(ssize_t{-1}, EINVAL));
  for (KernelSeries newer : {KernelSeries{6, 1}, KernelSeries{6, 12}}) {
    SCOPED_TRACE(newer.name());
    Board queue_default, small_alignment;
    queue_default.set_kernel(newer);
    small_alignment.set_kernel(newer);
    EXPECT_EQ(read_at_256(queue_default, std::nullopt), std::pair(ssize_t{-1}, EINVAL));
    EXPECT_EQ(read_at_256(small_alignment, 3u), std::pair(ssize_t{1024}, 0));
  }
}

TEST_F(BlockDiskTest, TransfersStopAtTheEndOfTheMedium) {
  struct Case {
    off64_t position;
    size_t length;
    ssize_t read, write;
    int write_errno;
  };
  const off64_t end = 8 * 512;
  const Case cases[] = {
      {end, 512, 0, -1, ENOSPC},            // at the end: end of file, no space
      {end - 512, 1024, 512, 512, 0},       // across it: short counts
      {end - 1024, 1024, 1024, 1024, 0},    // up to it: whole
      {end, 0, 0, 0, 0},                    // nothing asked, nothing refused
  };
  auto disk = make(512, 8);
  // The positions and lengths in the table are whole sectors and the buffer is aligned, so direct
  // I/O has no reason of its own to refuse them, and the end of the medium at 4096 decides the
  // results.
  int fd = open(O_RDWR | O_DIRECT);
  ASSERT_GE(fd, 0);
  Buffer data(1024, 0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes at " << c.position);
    ASSERT_EQ(board.lseek(fd, c.position, SEEK_SET), c.position);
    EXPECT_EQ(board.read(fd, data.get(), c.length), c.read);
    // The read has moved the offset. In the case at end - 512 it stops at 4096, and a write from
    // there would fail with ENOSPC instead of returning 512.
    ASSERT_EQ(board.lseek(fd, c.position, SEEK_SET), c.position);
    errno = 0;
    EXPECT_EQ(board.write(fd, data.get(), c.length), c.write);
    if (c.write < 0) {
      EXPECT_EQ(errno, c.write_errno);
    }
  }
}

TEST_F(BlockDiskTest, SeeksStayWithinTheDevice) {
  struct Case {
    off64_t offset;
    int whence;
    off64_t result;  // -1: EINVAL, position unchanged
  };
  // The cases form a chain, because SEEK_CUR starts from where the previous one ended: 0, 1024,
  // 1536, 1024, 4096, 0. The end itself (4096) is a valid position, one byte past it is not.
  // Reordering the rows changes the expected results.
  const Case cases[] = {
      {1024, SEEK_SET, 1024}, {512, SEEK_CUR, 1536}, {-512, SEEK_CUR, 1024}, {0, SEEK_END, 4096},
      {-4096, SEEK_END, 0},   {-1, SEEK_SET, -1},     {1, SEEK_END, -1},      {4097, SEEK_SET, -1},
      {0, SEEK_DATA + 100, -1},
  };
  make(512, 8);
  int fd = open(O_RDONLY);
  off64_t position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " whence " << c.whence);
    errno = 0;
    EXPECT_EQ(board.lseek(fd, c.offset, c.whence), c.result);
    if (c.result < 0) {
      EXPECT_EQ(errno, EINVAL);
    } else {
      position = c.result;
    }
    // A zero seek from SEEK_CUR reads the offset without moving it; after a refused seek it must
    // still be the last good one.
    EXPECT_EQ(board.lseek(fd, 0, SEEK_CUR), position);
  }
}

TEST_F(BlockDiskTest, AccessModesAndWriteProtection) {
  auto disk = make(512, 8);
  Buffer data(512);
  // Both descriptors are opened before the disk is protected, so the later writes through wo test
  // the check made at write time, not the one at open.
  int ro = open(O_RDONLY), wo = open(O_WRONLY);
  // EBADF comes from the descriptor's access mode; the EPERM further down comes from the state of
  // the disk, through a descriptor that may write.
  EXPECT_EQ(board.write(ro, data.get(), 512), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(board.read(wo, data.get(), 512), -1);
  EXPECT_EQ(errno, EBADF);

  // A read-only device still opens for writing; a write-protected medium
  // does not.
  disk->set_read_only(true);
  EXPECT_EQ(board.write(wo, data.get(), 512), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_GE(open(O_RDWR), 0);
  // Read-only is cleared first, so that the refusals that follow can come from write protection
  // alone.
  disk->set_read_only(false);
  disk->set_write_protected(true);
  EXPECT_EQ(board.write(wo, data.get(), 512), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(open(O_RDWR), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_GE(open(O_RDONLY), 0);
  int read_only = -1;
  EXPECT_EQ(board.ioctl(ro, BLKROGET, &read_only), 0);
  // BLKROGET reports 1 for write protection too, though the read-only flag is off by now. Starting
  // from -1 shows that the ioctl stored the value.
  EXPECT_EQ(read_only, 1);
  // Refused writes are not counted.
  EXPECT_EQ(disk->writes(), 0);
}

TEST_F(BlockDiskTest, BlockIoctlsDescribeTheGeometry) {
  for (uint32_t sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    Board fresh;
    add_block_disk(fresh, "/dev/sdb", sector_size, 1000);
    int fd = fresh.open("/dev/sdb", O_RDONLY, 0);
    uint64_t bytes = 0;
    unsigned long sectors512 = 0;
    int logical = 0;
    ASSERT_EQ(fresh.ioctl(fd, BLKGETSIZE64, &bytes), 0);
    ASSERT_EQ(fresh.ioctl(fd, BLKGETSIZE, &sectors512), 0);
    ASSERT_EQ(fresh.ioctl(fd, BLKSSZGET, &logical), 0);
    EXPECT_EQ(bytes, uint64_t{sector_size} * 1000);
    // BLKGETSIZE counts units of 512 bytes whatever the sector size: 1000 sectors of 4096 bytes
    // give 8000.
    EXPECT_EQ(sectors512, bytes / 512);
    EXPECT_EQ(logical, static_cast<int>(sector_size));
    EXPECT_EQ(fresh.ioctl(fd, BLKFLSBUF, nullptr), 0);
    EXPECT_EQ(fresh.ioctl(fd, BLKGETSIZE64, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(fresh.ioctl(fd, 0x1234, &logical), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(BlockDiskTest, TestsCanBendTheIoctlAnswers) {
  auto disk = make(512, 2048);
  int fd = open(O_RDWR);
  // The failure applies to this one request and lasts until it is set to 0 again, as done below.
  disk->fail_request(BLKGETSIZE64, EINVAL);
  // Changes the answer of BLKSSZGET alone. BLKGETSIZE still gives 2048, so the size is not worked
  // out from the reported value.
  disk->report_sector_size(0);
  uint64_t bytes = 0;
  unsigned long sectors512 = 0;
  int logical = -1;
  EXPECT_EQ(board.ioctl(fd, BLKGETSIZE64, &bytes), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(board.ioctl(fd, BLKGETSIZE, &sectors512), 0) << "the fallback still answers";
  EXPECT_EQ(sectors512, 2048u);
  EXPECT_EQ(board.ioctl(fd, BLKSSZGET, &logical), 0);
  EXPECT_EQ(logical, 0);
  disk->fail_request(BLKGETSIZE64, 0);
  EXPECT_EQ(board.ioctl(fd, BLKGETSIZE64, &bytes), 0);
  EXPECT_EQ(disk->sector_size(), 512u) << "the medium keeps its real sector size";
}

TEST_F(BlockDiskTest, DriverPrivateRequestsAnswerOnlyWhenConfigured) {
  auto disk = make(512, 8);
  int fd = open(O_RDWR | O_DIRECT);
  // The starting values are markers: a refused request must leave the caller's variable as it was.
  int state = -7;
  int32_t low_power = -7;
  uint64_t bad = 77;
  EXPECT_EQ(board.ioctl(fd, 0x5400, &state), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(board.ioctl(fd, 0x5401, &low_power), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(board.ioctl(fd, 0x5402, &bad), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(state, -7);
  EXPECT_EQ(bad, 77u);

  disk->set_driver_state(3);
  disk->set_clear_status_value(0x21);
  // The value needs more than 32 bits, so a driver that stored just the low half would give 5.
  disk->set_bad_sector(0x1'0000'0005ull);
  EXPECT_EQ(board.ioctl(fd, 0x5400, &state), 0);
  EXPECT_EQ(board.ioctl(fd, 0x5401, &low_power), 0);
  EXPECT_EQ(board.ioctl(fd, 0x5402, &bad), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(low_power, 0x21);
  EXPECT_EQ(bad, 0x1'0000'0005ull);
  // The board counts requests as they arrive, so the refused one and the answered one make 2.
  EXPECT_EQ(board.count("/dev/sdb", "ioctl:0x5400"), 2);
}

TEST_F(BlockDiskTest, FailingSectorsFailEveryTransferTouchingThem) {
  auto disk = make(512, 16);
  int fd = open(O_RDWR | O_DIRECT);
  Buffer data(2048, 0x77), back(2048);
  // Without a count the read fault stays. The write fault on sector 9 is used up after two failed
  // attempts.
  disk->fail_reads_at(5, EIO);
  disk->fail_writes_at(9, EROFS, 2);
  struct Case {
    off64_t sector;
    size_t sectors;
    bool write;
    ssize_t result;
    int err;
  };
  // Order matters here. Reading sectors 2 to 5 touches 5 and fails as a whole, with no short count
  // for the three good sectors before it. Writing 8 and 9 uses the first of the two write faults,
  // writing 9 alone the second, and the same write then passes.
  const Case cases[] = {
      {4, 1, false, 512, 0},  {2, 4, false, -1, EIO},  {5, 1, false, -1, EIO},  {6, 2, false, 1024, 0},
      {8, 2, true, -1, EROFS}, {9, 1, true, -1, EROFS}, {9, 1, true, 512, 0},  // the third write passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.write ? "write " : "read ") << c.sectors << " at " << c.sector);
    ASSERT_EQ(board.lseek(fd, c.sector * 512, SEEK_SET), c.sector * 512);
    errno = 0;
    ssize_t r = c.write ? board.write(fd, data.get(), c.sectors * 512) : board.read(fd, back.get(), c.sectors * 512);
    EXPECT_EQ(r, c.result);
    if (r < 0) {
      EXPECT_EQ(errno, c.err);
    }
  }
  // Sector 8 has no fault of its own; it stays zero because the failed write that covered it also
  // touched sector 9.
  EXPECT_EQ(disk->sector(8)[0], 0) << "a failed write changes nothing";
  EXPECT_EQ(disk->sector(9)[0], 0x77);
  EXPECT_EQ(disk->failed_reads(), 2);
  EXPECT_EQ(disk->failed_writes(), 2);
}

TEST_F(BlockDiskTest, AnUnpluggedDiskFailsOpenDescriptorsAndNewOpens) {
  auto disk = make(512, 8);
  int fd = open(O_RDWR);
  Buffer data(512);
  // After removal the error depends on the call: EIO for transfers and fsync, ENODEV for the
  // ioctl, and ENXIO for a new open while the node is still there. Once the node is removed too,
  // open gives ENOENT.
  disk->unplug();
  uint64_t bytes = 0;
  EXPECT_EQ(board.read(fd, data.get(), 512), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(board.write(fd, data.get(), 512), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(board.ioctl(fd, BLKGETSIZE64, &bytes), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(board.fsync(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(open(O_RDONLY), -1);
  EXPECT_EQ(errno, ENXIO);
  board.remove_node("/dev/sdb");
  EXPECT_EQ(open(O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  // The old descriptor outlives both the disk and its node, and must still be closed to bring the
  // open count back to 0.
  EXPECT_EQ(board.close(fd), 0);
  EXPECT_EQ(disk->open_count(), 0);
}

TEST_F(BlockDiskTest, WithoutAMediumOpensAndTransfersFailAndTheSizeIsZero) {
  auto disk = make(512, 8);
  int fd = open(O_RDWR);
  Buffer data(512);
  disk->set_medium_present(false);
  EXPECT_EQ(open(O_RDONLY), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
  EXPECT_EQ(board.read(fd, data.get(), 512), -1);
  EXPECT_EQ(errno, EIO);
  // Starts at 1 so that the zero below must come from the ioctl, which succeeds and reports an
  // empty device.
  uint64_t bytes = 1;
  EXPECT_EQ(board.ioctl(fd, BLKGETSIZE64, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
  disk->set_medium_present(true);
  // The descriptor opened before the medium went away works again without being reopened.
  EXPECT_EQ(board.read(fd, data.get(), 512), 512);
  EXPECT_GE(open(O_RDONLY), 0);
}

TEST_F(BlockDiskTest, HugeDisksCostOnlyTheSectorsTouched) {
  // More sectors than 32 bits count: the size the library must reject.
  auto disk = make(512, (uint64_t{1} << 32) + 8);
  int fd = open(O_RDWR);
  uint64_t bytes = 0;
  ASSERT_EQ(board.ioctl(fd, BLKGETSIZE64, &bytes), 0);
  EXPECT_EQ(bytes, ((uint64_t{1} << 32) + 8) * 512);
  Buffer data(512, 0x42);
  // Seeks to the last sector: the disk is 2199023259648 bytes long, so offsets need 64 bits here.
  ASSERT_EQ(board.lseek(fd, -512, SEEK_END), static_cast<off64_t>(bytes - 512));
  EXPECT_EQ(board.write(fd, data.get(), 512), 512);
  EXPECT_EQ(disk->byte_at(bytes - 1), 0x42);
  // Storage is taken up in chunks as sectors are written, so one sector at the far end costs one
  // chunk. Without this, a disk of 2 TiB could not be simulated in memory.
  EXPECT_EQ(disk->chunks_in_use(), 1u);
}

}  // namespace
}  // namespace kqhal::sim
