// Behaviours of Linux's MTD character devices that the simulated board
// models, checked on the kernel itself with plain requests (no library
// code): where the simulator's model and these differ, one of them is
// wrong. Uses erase blocks 40-42 of "raw" and blocks 0-1 and 3 of "rest".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/mtd_positioned.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

TEST(MtdKernelFactsVm, ProgramsTakeQuarterPagesAtQuarterPageOffsets) {
  MtdDevice device(kRaw);
  ASSERT_TRUE(device.ok());
  const uint32_t at = 40 * kBlock;
  ASSERT_TRUE(device.erase(at, kBlock));
  std::vector<uint8_t> quarter(512, 0x3C);
  EXPECT_EQ(::pwrite(device.fd, quarter.data(), quarter.size(), at + 512), 512);
  EXPECT_EQ(device.read(at + 512, 512), quarter);
  // Not on a quarter-page boundary: refused.
  errno = 0;
  EXPECT_EQ(::pwrite(device.fd, quarter.data(), quarter.size(), at + kPage + 100), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(MtdKernelFactsVm, PositionedTransfersLeaveTheFileOffsetAndStopAtTheEnd) {
  test::check_mtd_positioned_transfers(os::kernel(), "/dev/mtd15", kRawSize, kPage, 42 * kBlock, kBlock,
                                       "/sys/devices/virtual/mtd/mtd15/size");
}

TEST(MtdKernelFactsVm, ReadOnlyPartitionRefusesAWritableOpen) {
  EXPECT_EQ(mtd_attribute(1, "flags"), "0x0");
  errno = 0;
  int fd = ::open("/dev/mtd1", O_RDWR | O_CLOEXEC);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EACCES);
  if (fd >= 0) ::close(fd);
  fd = ::open("/dev/mtd1", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

// MTD_OPS_AUTO_OOB places the caller's spare bytes in the free bytes of
// the layout (here 2-39), never on the bad-block marker or the ECC.
TEST(MtdKernelFactsVm, AutoPlacementSkipsTheMarkerAndTheEcc) {
  MtdDevice device(kRaw);
  const uint32_t at = 41 * kBlock;
  ASSERT_TRUE(device.erase(at, kBlock));
  std::vector<uint8_t> data(kPage, 0x5A), spare = {0x00, 0x11, 0x22, 0x33};
  mtd_write_req request{};
  request.start = at;
  request.len = kPage;
  request.ooblen = spare.size();
  request.usr_data = reinterpret_cast<uintptr_t>(data.data());
  request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
  request.mode = MTD_OPS_AUTO_OOB;
  ASSERT_EQ(::ioctl(device.fd, MEMWRITE, &request), 0);
  std::vector<uint8_t> stored(kPage), raw_spare(kSpare);
  ASSERT_TRUE(device.read_raw(at, stored, raw_spare));
  EXPECT_EQ(raw_spare[0], 0xFF);
  EXPECT_EQ(raw_spare[1], 0xFF);
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), raw_spare.begin() + 2));
  EXPECT_EQ(device.is_bad(at), 0);
}

// ECC statistics are kept per partition: reading another partition's bad
// data moves only that partition's counters.
TEST(MtdKernelFactsVm, EccStatisticsArePerPartition) {
  MtdDevice raw(kRaw), rest(16);
  ASSERT_TRUE(rest.ok());
  const uint32_t at = 0;
  ASSERT_TRUE(rest.erase(at, kBlock));
  std::vector<uint8_t> data(kPage, 0xA7), stored(kPage), spare(kSpare);
  ASSERT_EQ(::pwrite(rest.fd, data.data(), kPage, at), static_cast<ssize_t>(kPage));
  ASSERT_TRUE(rest.read_raw(at, stored, spare));
  stored[5] ^= 0x01;
  stored[77] ^= 0x02;  // two flips in the first ECC step
  ASSERT_TRUE(rest.erase(at, kBlock));
  ASSERT_TRUE(rest.write_raw(at, stored, spare));
  const mtd_ecc_stats raw_before = raw.ecc_stats(), rest_before = rest.ecc_stats();
  ASSERT_EQ(rest.read(at, kPage).size(), kPage);  // read() itself does not fail
  EXPECT_EQ(rest.ecc_stats().failed, rest_before.failed + 1);
  EXPECT_EQ(raw.ecc_stats().failed, raw_before.failed);
  EXPECT_EQ(std::to_string(rest.ecc_stats().failed), mtd_attribute(16, "ecc_failures"));
}

// MEMREAD through the ECC corrects one flipped bit and says so (EUCLEAN,
// one bit corrected), fails a step with two (EBADMSG) and still delivers
// the bytes; raw (MTD_OPS_RAW) it gives the bits as stored and counts
// nothing. The captured board's flash is read raw. On kernels before 5.18
// there is no MEMREAD (KernelTableVm checks that it is refused).
TEST(MtdKernelFactsVm, MemReadGivesPagesThroughTheEccOrRaw) {
  if (!sim::kernel_has(guest_kernel(), sim::KernelChange::kMemRead)) {
    GTEST_SKIP() << "Linux " << guest_kernel().name() << " has no MEMREAD";
  }
  MtdDevice rest(16);
  ASSERT_TRUE(rest.ok());
  const uint32_t at = 3 * kBlock;
  ASSERT_TRUE(rest.erase(at, kBlock));
  std::vector<uint8_t> data(kPage), stored(kPage), spare(kSpare);
  for (uint32_t i = 0; i < kPage; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t page = 0; page < 2; ++page) {
    ASSERT_EQ(::pwrite(rest.fd, data.data(), kPage, at + page * kPage), static_cast<ssize_t>(kPage));
  }
  std::vector<std::vector<uint8_t>> pages(2), spares(2, std::vector<uint8_t>(kSpare));
  for (uint32_t page = 0; page < 2; ++page) {
    pages[page].resize(kPage);
    ASSERT_TRUE(rest.read_raw(at + page * kPage, pages[page], spares[page]));
  }
  pages[0][10] ^= 0x04;                      // one flip: corrected
  pages[1][10] ^= 0x04, pages[1][11] ^= 0x01;  // two in one step: lost
  ASSERT_TRUE(rest.erase(at, kBlock));
  for (uint32_t page = 0; page < 2; ++page) ASSERT_TRUE(rest.write_raw(at + page * kPage, pages[page], spares[page]));
  struct Case {
    uint8_t mode;
    uint32_t page;
    int error;
    uint8_t byte_10;
    uint32_t corrected, failed;
  };
  const Case cases[] = {
      {MTD_OPS_PLACE_OOB, 0, EUCLEAN, data[10], 1, 0},
      {MTD_OPS_RAW, 0, 0, static_cast<uint8_t>(data[10] ^ 0x04), 0, 0},
      {MTD_OPS_PLACE_OOB, 1, EBADMSG, static_cast<uint8_t>(data[10] ^ 0x04), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", page " << c.page);
    const mtd_ecc_stats before = rest.ecc_stats();
    mtd_read_req request{};
    request.start = at + c.page * kPage;
    request.len = kPage;
    request.ooblen = kSpare;
    request.usr_data = reinterpret_cast<uintptr_t>(stored.data());
    request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
    request.mode = c.mode;
    errno = 0;
    EXPECT_EQ(::ioctl(rest.fd, MEMREAD, &request), c.error ? -1 : 0);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(stored[10], c.byte_10);
    EXPECT_EQ(spare, spares[c.page]);
    EXPECT_EQ(request.ecc_stats.corrected_bitflips, c.corrected);
    EXPECT_EQ(request.ecc_stats.uncorrectable_errors, c.failed);
    EXPECT_EQ(rest.ecc_stats().corrected - before.corrected, c.corrected);
    EXPECT_EQ(rest.ecc_stats().failed - before.failed, c.failed);
  }
}

// MEMGETINFO reports the partition's own flags: none for a read-only one.
TEST(MtdKernelFactsVm, InfoRequestShowsTheTypeAndThePartitionsFlags) {
  struct Case {
    int index;
    int open_flags;
    uint32_t flags, size;
  };
  const Case cases[] = {{kRaw, O_RDWR, MTD_WRITEABLE, kRawSize}, {1, O_RDONLY, 0, kBlock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    int fd = ::open(("/dev/mtd" + std::to_string(c.index)).c_str(), c.open_flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    mtd_info_user info{};
    EXPECT_EQ(::ioctl(fd, MEMGETINFO, &info), 0);
    ::close(fd);
    EXPECT_EQ(info.type, static_cast<uint8_t>(MTD_NANDFLASH));
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.erasesize, kBlock);
    EXPECT_EQ(info.writesize, kPage);
    EXPECT_EQ(info.oobsize, kSpare);
  }
}

// MEMSETBADBLOCK erases the block, then writes the marker 0x00 into spare
// byte 0 (byte 1 stays 0xFF on this 8-bit chip) of the block's first two
// pages, the pages the kernel's scan reads when it attaches the chip; the
// partition's count grows. A block already bad is left alone on the flash,
// but the count grows again: the MTD core counts every request that
// succeeded, and the NAND core reports success for a block already bad.
TEST(MtdKernelFactsVm, MarkingABlockBadErasesItAndMarksItsFirstTwoPages) {
  MtdDevice rest(16);
  ASSERT_TRUE(rest.ok());
  const uint32_t at = kBlock;
  ASSERT_TRUE(rest.erase(at, kBlock));
  std::vector<uint8_t> data(kPage, 0x3C), stored(kPage), spare(kSpare);
  for (uint32_t page = 0; page < 3; ++page) {
    ASSERT_EQ(::pwrite(rest.fd, data.data(), kPage, at + page * kPage), static_cast<ssize_t>(kPage));
  }
  const uint32_t before = rest.ecc_stats().badblocks;
  loff_t where = at;
  ASSERT_EQ(::ioctl(rest.fd, MEMSETBADBLOCK, &where), 0);
  EXPECT_EQ(rest.is_bad(at), 1);
  for (uint32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(rest.read_raw(at + page * kPage, stored, spare));
    EXPECT_EQ(spare[0], page < 2 ? 0x00 : 0xFF);
    EXPECT_EQ(std::count(spare.begin() + 1, spare.end(), 0xFF), static_cast<long>(kSpare - 1));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 0xFF), static_cast<long>(kPage));  // erased first
  }
  EXPECT_EQ(rest.ecc_stats().badblocks, before + 1);
  EXPECT_EQ(std::to_string(before + 1), mtd_attribute(16, "bad_blocks"));
  ASSERT_EQ(::ioctl(rest.fd, MEMSETBADBLOCK, &where), 0);
  ASSERT_TRUE(rest.read_raw(at + kPage, stored, spare));
  EXPECT_EQ(spare[0], 0x00);
  EXPECT_EQ(rest.ecc_stats().badblocks, before + 2);
  EXPECT_EQ(std::to_string(before + 2), mtd_attribute(16, "bad_blocks"));
}

}  // namespace
}  // namespace kqhal::vm
