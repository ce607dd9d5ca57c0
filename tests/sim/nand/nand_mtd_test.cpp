// The Linux MTD semantics the simulated partitions claim: /proc/mtd and the
// sysfs attributes as the kernel prints them and kept live, mtdchar seek,
// read and write rules, the MTD ioctls, access modes, power cut and reboot.
#include "sim/nand/nand_mtd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/kernel/board.h"
#include "support/mtd_positioned.h"

namespace kqhal::sim {
namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kBlock = 128 * 1024;

// Bytes whose ECC codes are not FF FF FF (uniform data has those codes).
std::vector<uint8_t> varied(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + 1) ^ (i * i >> 5));
  return v;
}

class NandMtdTest : public ::testing::Test {
 protected:
  NandMtdTest() : flash(*board, NandGeometry{.block_count = 16}) {
    flash.add_partition(0, "boot", 0, 4);
    flash.add_partition(3, "sys.info", 4, 2);
  }

  std::string read_text(const std::string& path) {
    int fd = board->open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return "<cannot open>";
    char buf[4096];
    ssize_t n = board->read(fd, buf, sizeof buf);
    board->close(fd);
    return n < 0 ? "<cannot read>" : std::string(buf, static_cast<size_t>(n));
  }
  std::string attribute(int index, const std::string& name) {
    return read_text(NandFlash::sysfs_dir(index) + "/" + name);
  }
  int open_mtd(int index, int flags = O_RDWR) { return board->open(NandFlash::dev_path(index).c_str(), flags, 0); }
  void TearDown() override { EXPECT_EQ(board->open_descriptors(), 0u); }

  ScopedBoard board;
  NandFlash flash;
};

TEST_F(NandMtdTest, ProcMtdListsThePartitionsInTheKernelsFormat) {
  EXPECT_EQ(read_text("/proc/mtd"),
            "dev:    size   erasesize  name\n"
            "mtd0: 00080000 00020000 \"boot\"\n"
            "mtd3: 00040000 00020000 \"sys.info\"\n");
  flash.add_partition(15, "raw", 6, 10);
  EXPECT_NE(read_text("/proc/mtd").find("mtd15: 00140000 00020000 \"raw\"\n"), std::string::npos);
}

TEST_F(NandMtdTest, SysfsAttributesCarryTheKernelsTextWithTheirNewline) {
  const std::pair<const char*, const char*> expected[] = {
      {"type", "nand\n"},       {"flags", "0x400\n"},          {"size", "262144\n"},
      {"erasesize", "131072\n"}, {"writesize", "2048\n"},      {"subpagesize", "512\n"},
      {"oobsize", "64\n"},      {"oobavail", "38\n"},         {"numeraseregions", "0\n"},
      {"name", "sys.info\n"},   {"offset", "524288\n"},       {"dev", "90:6\n"},
      {"ecc_strength", "1\n"},  {"ecc_step_size", "256\n"},   {"bitflip_threshold", "1\n"},
      {"corrected_bits", "0\n"},
      {"ecc_failures", "0\n"},  {"bad_blocks", "0\n"},         {"bbt_blocks", "0\n"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(attribute(3, name), text) << name;
  EXPECT_LT(board->open((NandFlash::sysfs_dir(3) + "/size").c_str(), O_RDWR, 0), 0);
}

TEST_F(NandMtdTest, StatisticsCountEccStepsAndBadBlocksAsTheyHappen) {
  flash.chip().set_uncorrectable(4 * 64 + 1);   // page 1 of mtd3
  flash.chip().set_corrected_bits(4 * 64 + 2, 5);  // 5 of its 8 steps
  flash.chip().reserve_for_bbt(5);
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buf(3 * kPage);
  EXPECT_EQ(board->read(fd, buf.data(), buf.size()), static_cast<ssize_t>(buf.size()))
      << "ECC trouble does not fail a read";
  EXPECT_EQ(attribute(3, "ecc_failures"), "8\n") << "one lost page is 8 failed steps";
  EXPECT_EQ(attribute(3, "corrected_bits"), "5\n");
  EXPECT_EQ(attribute(3, "bbt_blocks"), "1\n");
  EXPECT_EQ(attribute(0, "ecc_failures"), "0\n") << "statistics are per partition";

  // Marking a block bad erases it and writes the marker into spare byte 0
  // of its first two pages; marking it again erases nothing but is counted
  // again, as the kernel's MTD core counts it.
  std::vector<uint8_t> data(kPage, 0x12);
  ASSERT_EQ(board->lseek(fd, kPage, SEEK_SET), kPage);
  ASSERT_EQ(board->write(fd, data.data(), kPage), kPage);
  long erases = flash.chip().erases();
  loff_t block0 = 0;
  EXPECT_EQ(board->ioctl(fd, MEMGETBADBLOCK, &block0), 0);
  EXPECT_EQ(board->ioctl(fd, MEMSETBADBLOCK, &block0), 0);
  EXPECT_EQ(board->ioctl(fd, MEMGETBADBLOCK, &block0), 1);
  EXPECT_EQ(board->ioctl(fd, MEMSETBADBLOCK, &block0), 0);
  EXPECT_EQ(flash.chip().erases(), erases + 1);
  EXPECT_EQ(attribute(3, "bad_blocks"), "2\n");
  EXPECT_EQ(flash.chip().page_spare(4 * 64)[0], 0x00);
  EXPECT_EQ(flash.chip().page_spare(4 * 64 + 1)[0], 0x00);
  EXPECT_EQ(flash.chip().page_spare(4 * 64)[1], 0xFF);
  EXPECT_EQ(flash.chip().page_spare(4 * 64 + 2)[0], 0xFF);
  EXPECT_EQ(flash.chip().page_data(4 * 64 + 1)[0], 0xFF) << "erased before it was marked";
  erase_info_user erase{0, kBlock};
  EXPECT_EQ(board->ioctl(fd, MEMERASE, &erase), -1);
  EXPECT_EQ(errno, EIO);

  mtd_ecc_stats stats{};
  ASSERT_EQ(board->ioctl(fd, ECCGETSTATS, &stats), 0);
  EXPECT_EQ(stats.corrected, 5u);
  EXPECT_EQ(stats.failed, 8u);
  EXPECT_EQ(stats.badblocks, 2u);
  EXPECT_EQ(stats.bbtblocks, 1u);
  board->close(fd);
  flash.reboot();  // the count of this boot starts again from the markers
  EXPECT_EQ(attribute(3, "bad_blocks"), "1\n");
}

// As kernfs does (checked on this machine's kernel with a network
// statistics attribute): a descriptor kept open reads the value of the
// moment again after lseek to 0, and 0 bytes at its end.
TEST_F(NandMtdTest, AKeptAttributeDescriptorShowsTheCurrentValueAfterASeekToZero) {
  const std::string path = NandFlash::sysfs_dir(3) + "/ecc_failures";
  int attr = board->open(path.c_str(), O_RDONLY, 0);
  ASSERT_GE(attr, 0);
  char text[16] = {};
  EXPECT_EQ(board->read(attr, text, sizeof text), 2);
  EXPECT_STREQ(text, "0\n");
  flash.chip().set_uncorrectable(4 * 64);
  int fd = open_mtd(3);
  std::vector<uint8_t> buf(kPage);
  EXPECT_EQ(board->read(fd, buf.data(), buf.size()), static_cast<ssize_t>(kPage));
  board->close(fd);
  EXPECT_EQ(board->read(attr, text, sizeof text), 0) << "at its end";
  EXPECT_EQ(board->lseek(attr, 0, SEEK_SET), 0);
  memset(text, 0, sizeof text);
  EXPECT_EQ(board->read(attr, text, sizeof text), 2);
  EXPECT_STREQ(text, "8\n");
  board->close(attr);
}

TEST_F(NandMtdTest, OverridesReplaceOrRemoveWhatTheKernelShows) {
  flash.set_attribute(3, "dev", "90:30\n");
  flash.remove_attribute(3, "ecc_step_size");
  flash.set_proc_mtd("anything\n");
  EXPECT_EQ(attribute(3, "dev"), "90:30\n");
  EXPECT_EQ(attribute(3, "ecc_step_size"), "<cannot open>");
  EXPECT_FALSE(board->exists(NandFlash::sysfs_dir(3) + "/ecc_step_size"));
  EXPECT_EQ(read_text("/proc/mtd"), "anything\n");
}

TEST_F(NandMtdTest, SeekReadAndWriteFollowMtdchar) {
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  const off64_t size = 2 * kBlock;
  EXPECT_EQ(board->lseek(fd, size, SEEK_SET), size);
  EXPECT_LT(board->lseek(fd, size + 1, SEEK_SET), 0);
  std::vector<uint8_t> page(2 * kPage, 0x5A);
  EXPECT_EQ(board->read(fd, page.data(), 16), 0) << "a read at the end gives nothing";
  EXPECT_EQ(board->write(fd, page.data(), kPage), -1);
  EXPECT_EQ(errno, ENOSPC);

  // Reads are cut at the end of the partition.
  ASSERT_EQ(board->lseek(fd, size - 100, SEEK_SET), size - 100);
  EXPECT_EQ(board->read(fd, page.data(), 1000), 100);

  // Writes: whole subpages (512 bytes) at subpage-aligned positions only.
  ASSERT_EQ(board->lseek(fd, 100, SEEK_SET), 100);
  EXPECT_EQ(board->write(fd, page.data(), kPage), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(board->lseek(fd, kPage, SEEK_SET), kPage);
  EXPECT_EQ(board->write(fd, page.data(), kPage + 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // Two subpages of one page, each written on its own, both read back clean.
  std::fill(page.begin(), page.end(), 0x5A);
  ASSERT_EQ(board->lseek(fd, 512, SEEK_SET), 512);
  EXPECT_EQ(board->write(fd, page.data(), 512), 512);
  ASSERT_EQ(board->lseek(fd, 1536, SEEK_SET), 1536);
  EXPECT_EQ(board->write(fd, page.data(), 512), 512);
  EXPECT_EQ(flash.chip().page_data(4 * 64)[0], 0xFF);
  EXPECT_EQ(flash.chip().page_data(4 * 64)[512], 0x5A);
  EXPECT_EQ(flash.chip().page_data(4 * 64)[1536], 0x5A);
  std::vector<uint8_t> back(kPage);
  ASSERT_EQ(board->lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(board->read(fd, back.data(), kPage), kPage);
  EXPECT_EQ(back[512], 0x5A);
  EXPECT_EQ(attribute(3, "ecc_failures"), "0\n");
  EXPECT_EQ(attribute(3, "corrected_bits"), "0\n");
  EXPECT_EQ(flash.chip().overprograms(), 0);
  EXPECT_EQ(board->write(fd, page.data(), 2 * kPage), 2 * kPage);
  EXPECT_EQ(board->lseek(fd, 0, SEEK_CUR), 3 * kPage);
  EXPECT_EQ(flash.chip().page_data(4 * 64 + 1)[0], 0x5A);
  EXPECT_EQ(flash.chip().page_data(4 * 64 + 2)[0], 0x5A);
  board->close(fd);
}

TEST_F(NandMtdTest, PositionedTransfersFollowMtdcharAndLeaveTheFileOffset) {
  test::check_mtd_positioned_transfers(*board, NandFlash::dev_path(3), 2 * kBlock, kPage, kBlock, kBlock,
                                       NandFlash::sysfs_dir(3) + "/size");
}

TEST_F(NandMtdTest, ReadOnlyPartitionsShowNoFlagsAndRefuseWriteAccess) {
  flash.add_partition(15, "raw", 6, 10, NandFlash::Access::kReadOnly);
  EXPECT_EQ(attribute(15, "flags"), "0x0\n");
  for (int mode : {O_RDWR, O_WRONLY}) {
    EXPECT_LT(open_mtd(15, mode), 0);
    EXPECT_EQ(errno, EACCES);
  }
  int fd = open_mtd(15, O_RDONLY);
  ASSERT_GE(fd, 0);
  mtd_info_user info{};
  ASSERT_EQ(board->ioctl(fd, MEMGETINFO, &info), 0);
  EXPECT_EQ(info.flags, 0u) << "a read-only partition has no capabilities";
  board->close(fd);
}

TEST_F(NandMtdTest, ReadOnlyDescriptorsCannotChangeTheFlash) {
  int fd = open_mtd(3, O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> page(kPage, 0);
  EXPECT_EQ(board->write(fd, page.data(), kPage), -1);
  EXPECT_EQ(errno, EBADF);
  erase_info_user erase{0, kBlock};
  EXPECT_EQ(board->ioctl(fd, MEMERASE, &erase), -1);
  EXPECT_EQ(errno, EPERM);
  uint8_t spare[8] = {};
  mtd_oob_buf oob{0, 8, spare};
  EXPECT_EQ(board->ioctl(fd, MEMWRITEOOB, &oob), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(board->ioctl(fd, MEMREADOOB, &oob), 0);
  mtd_info_user info{};
  ASSERT_EQ(board->ioctl(fd, MEMGETINFO, &info), 0);
  EXPECT_EQ(info.type, MTD_NANDFLASH);
  EXPECT_EQ(info.size, 2 * kBlock);
  EXPECT_EQ(info.erasesize, kBlock);
  EXPECT_EQ(info.writesize, kPage);
  EXPECT_EQ(info.oobsize, 64u);
  EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_CAP_NANDFLASH)) << "the partition's flags, not the descriptor's";
  board->close(fd);
  EXPECT_TRUE(flash.chip().block_erased(4));
}

TEST_F(NandMtdTest, EraseWorksOnWholeBlocksInsideThePartition) {
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data(kPage, 0);
  flash.chip().preset_page(4 * 64, data);
  flash.chip().preset_page(5 * 64, data);
  const struct {
    erase_info_user request;
    int err;
  } cases[] = {
      {{kPage, kBlock}, EINVAL},      // not block-aligned
      {{0, kBlock + kPage}, EINVAL},  // not whole blocks
      {{kBlock, 2 * kBlock}, EINVAL}, // past the end
      {{0, 0}, 0},                    // nothing to do
  };
  for (const auto& c : cases) {
    erase_info_user request = c.request;
    EXPECT_EQ(board->ioctl(fd, MEMERASE, &request), c.err ? -1 : 0) << request.start << "+" << request.length;
    if (c.err) {
      EXPECT_EQ(errno, c.err);
    }
  }
  EXPECT_FALSE(flash.chip().page_erased(4 * 64));
  erase_info_user both{0, 2 * kBlock};
  EXPECT_EQ(board->ioctl(fd, MEMERASE, &both), 0);
  EXPECT_TRUE(flash.chip().block_erased(4));
  EXPECT_TRUE(flash.chip().block_erased(5));
  EXPECT_EQ(board->count(NandFlash::dev_path(3), "ioctl:0x40084d02"), 5);
  board->close(fd);
}

TEST_F(NandMtdTest, SpareRequestsAddressThePageThatHoldsTheStart) {
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  uint8_t marks[4] = {1, 2, 3, 4};
  mtd_oob_buf write{kPage + 10, 4, marks};  // spare offset 10 of page 1
  ASSERT_EQ(board->ioctl(fd, MEMWRITEOOB, &write), 0);
  EXPECT_EQ(flash.chip().page_spare(4 * 64 + 1)[10], 1);
  EXPECT_EQ(flash.chip().page_spare(4 * 64 + 1)[13], 4);

  uint8_t spare[128] = {};
  mtd_oob_buf read{kPage, 128, spare};  // two pages' spare areas
  ASSERT_EQ(board->ioctl(fd, MEMREADOOB, &read), 0);
  EXPECT_EQ(spare[10], 1);
  EXPECT_EQ(spare[64], 0xFF);
  mtd_oob_buf too_long{kPage + 10, 60, spare};
  EXPECT_EQ(board->ioctl(fd, MEMREADOOB, &too_long), -1);
  EXPECT_EQ(errno, EINVAL);
  board->close(fd);
}

TEST_F(NandMtdTest, MemWriteProgramsDataAndSpareTogether) {
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data = varied(2 * kPage);
  std::vector<uint8_t> spare(80, 0x22);  // the first page's 64 bytes, then 16 of the second
  mtd_write_req request{};
  request.start = kPage;
  request.len = data.size();
  request.ooblen = spare.size();
  request.usr_data = reinterpret_cast<uintptr_t>(data.data());
  request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
  request.mode = MTD_OPS_PLACE_OOB;
  ASSERT_EQ(board->ioctl(fd, MEMWRITE, &request), 0);
  const NandChip& chip = flash.chip();
  EXPECT_EQ(chip.page_data(4 * 64 + 2)[kPage - 1], data[2 * kPage - 1]);
  // Bytes 0-39 of the spare as given, 40-63 the ECC codes of the data.
  uint8_t back[64];
  mtd_oob_buf oob{kPage, 64, back};
  ASSERT_EQ(board->ioctl(fd, MEMREADOOB, &oob), 0);
  EXPECT_EQ(back[0], 0x22);
  EXPECT_EQ(back[39], 0x22);
  EXPECT_NE(std::vector<uint8_t>(back + 40, back + 64), std::vector<uint8_t>(24, 0x22));
  EXPECT_NE(std::vector<uint8_t>(back + 40, back + 64), std::vector<uint8_t>(24, 0xFF));
  std::vector<uint8_t> read_data(kPage);
  ASSERT_EQ(board->lseek(fd, kPage, SEEK_SET), kPage);
  ASSERT_EQ(board->read(fd, read_data.data(), kPage), kPage);
  EXPECT_TRUE(std::equal(read_data.begin(), read_data.end(), data.begin()));
  EXPECT_EQ(attribute(3, "ecc_failures"), "0\n") << "the codes match the data";
  EXPECT_EQ(chip.page_spare(4 * 64 + 2)[15], 0x22);
  EXPECT_EQ(chip.page_spare(4 * 64 + 2)[16], 0xFF);

  // The free bytes only, with MTD_OPS_AUTO_OOB: they land from offset 2.
  std::vector<uint8_t> tags(38, 0x33);
  request.start = 4 * kPage;
  request.len = kPage;
  request.ooblen = tags.size();
  request.usr_oob = reinterpret_cast<uintptr_t>(tags.data());
  request.mode = MTD_OPS_AUTO_OOB;
  ASSERT_EQ(board->ioctl(fd, MEMWRITE, &request), 0);
  EXPECT_EQ(chip.page_spare(4 * 64 + 4)[1], 0xFF);
  EXPECT_EQ(chip.page_spare(4 * 64 + 4)[2], 0x33);
  EXPECT_EQ(chip.page_spare(4 * 64 + 4)[39], 0x33);
  request.mode = MTD_OPS_PLACE_OOB;

  request.start = 100;  // not page-aligned
  EXPECT_EQ(board->ioctl(fd, MEMWRITE, &request), -1);
  EXPECT_EQ(errno, EINVAL);
  board->close(fd);
}

// MEMREAD, on a board set to a kernel that has it (5.18 and later), of a
// page with one flipped data bit: through the ECC (corrected, counted,
// EUCLEAN as the MTD core reports bit flips at its threshold), and raw (the
// bit as stored, nothing counted); a lost page fails with EBADMSG and still
// delivers its bytes.
TEST(NandMtdKernels, MemReadGivesPagesThroughTheEccOrRaw) {
  Board board;
  board.set_kernel({6, 1});
  NandFlash flash(board, NandGeometry{.block_count = 16});
  flash.add_partition(3, "sys.info", 4, 2);
  const std::vector<uint8_t> data = varied(kPage);
  flash.chip().preset_page(4 * 64 + 1, data);
  flash.chip().flip_bits(4 * 64 + 1, 10, 0x04);
  flash.chip().preset_page(4 * 64 + 2, data);
  flash.chip().set_uncorrectable(4 * 64 + 2);
  int fd = board.open(NandFlash::dev_path(3).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct Case {
    uint8_t mode;
    uint32_t page;
    int error;  // of the ioctl, 0 for none
    uint8_t byte_10;
    uint32_t corrected, failed;
  };
  const Case cases[] = {
      {MTD_OPS_PLACE_OOB, 1, EUCLEAN, data[10], 1, 0},
      {MTD_OPS_RAW, 1, 0, static_cast<uint8_t>(data[10] ^ 0x04), 0, 0},
      {MTD_OPS_PLACE_OOB, 2, EBADMSG, static_cast<uint8_t>(data[10]), 0, 8},
      {MTD_OPS_PLACE_OOB, 0, 0, 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", page " << c.page);
    const mtd_ecc_stats before = flash.ecc_stats(3);
    std::vector<uint8_t> got(kPage), spare(64);
    mtd_read_req request{};
    request.start = c.page * kPage;
    request.len = kPage;
    request.ooblen = spare.size();
    request.usr_data = reinterpret_cast<uintptr_t>(got.data());
    request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
    request.mode = c.mode;
    errno = 0;
    EXPECT_EQ(board.ioctl(fd, MEMREAD, &request), c.error ? -1 : 0);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(got[10], c.byte_10);
    EXPECT_EQ(spare, flash.chip().page_spare(4 * 64 + c.page));
    EXPECT_EQ(request.ecc_stats.corrected_bitflips, c.corrected);
    EXPECT_EQ(request.ecc_stats.uncorrectable_errors, c.failed);
    EXPECT_EQ(flash.ecc_stats(3).corrected - before.corrected, c.corrected);
    EXPECT_EQ(flash.ecc_stats(3).failed - before.failed, c.failed);
  }
  board.close(fd);
}

// The board's own kernel (3.0) has no MEMREAD, nor has any before 5.18:
// the request is unknown (ENOTTY) and nothing is read or counted. Raw
// pages come through the descriptor's raw mode instead (MTDFILEMODE, on
// every kernel): read and pread give the cells as they are, nothing
// counted, until the descriptor goes back to normal mode; every mode
// change moves the file position to 0; an unknown mode is refused.
TEST_F(NandMtdTest, WithoutMemReadRawPagesComeThroughTheRawFileMode) {
  const std::vector<uint8_t> data = varied(kPage);
  flash.chip().preset_page(4 * 64 + 1, data);
  flash.chip().flip_bits(4 * 64 + 1, 10, 0x04);
  EXPECT_EQ(board->kernel(), kBoardKernel);
  int fd = open_mtd(3, O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got(kPage), spare(64);
  mtd_read_req request{};
  request.start = kPage;
  request.len = kPage;
  request.usr_data = reinterpret_cast<uintptr_t>(got.data());
  request.mode = MTD_OPS_RAW;
  errno = 0;
  EXPECT_EQ(board->ioctl(fd, MEMREAD, &request), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(got[10], 0);

  auto set_mode = [&](uintptr_t mode) { return board->ioctl(fd, MTDFILEMODE, reinterpret_cast<void*>(mode)); };
  ASSERT_EQ(board->lseek(fd, 3 * kPage, SEEK_SET), 3 * kPage);
  ASSERT_EQ(set_mode(MTD_FILE_MODE_RAW), 0);
  EXPECT_EQ(board->lseek(fd, 0, SEEK_CUR), 0);
  ASSERT_EQ(board->pread(fd, got.data(), kPage, kPage), static_cast<ssize_t>(kPage));
  EXPECT_EQ(got[10], data[10] ^ 0x04);  // the flip as stored
  EXPECT_TRUE(std::equal(got.begin() + 11, got.end(), data.begin() + 11));
  // A read across pages, from inside the first.
  std::vector<uint8_t> across(kPage);
  ASSERT_EQ(board->pread(fd, across.data(), kPage, kPage + 8), static_cast<ssize_t>(kPage));
  EXPECT_EQ(across[2], data[10] ^ 0x04);
  EXPECT_EQ(across[kPage - 8], 0xFF);  // the next page, erased
  EXPECT_EQ(flash.ecc_stats(3).corrected, 0u);
  mtd_oob_buf oob{static_cast<uint32_t>(kPage), 64, spare.data()};
  ASSERT_EQ(board->ioctl(fd, MEMREADOOB, &oob), 0);
  EXPECT_EQ(spare, flash.chip().page_spare(4 * 64 + 1));
  int writer = open_mtd(3, O_RDWR);
  ASSERT_EQ(board->ioctl(writer, MTDFILEMODE, reinterpret_cast<void*>(uintptr_t{MTD_FILE_MODE_RAW})), 0);
  EXPECT_EQ(board->pwrite(writer, data.data(), kPage, 5 * kPage), -1);  // raw writes are not modelled
  EXPECT_EQ(errno, EOPNOTSUPP);
  board->close(writer);

  ASSERT_EQ(set_mode(MTD_FILE_MODE_NORMAL), 0);
  ASSERT_EQ(board->pread(fd, got.data(), kPage, kPage), static_cast<ssize_t>(kPage));
  EXPECT_EQ(got[10], data[10]);  // corrected again
  EXPECT_EQ(flash.ecc_stats(3).corrected, 1u);
  errno = 0;
  EXPECT_EQ(set_mode(7), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(set_mode(MTD_FILE_MODE_OTP_FACTORY), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  board->close(fd);
}

TEST_F(NandMtdTest, PowerCutStopsEveryDescriptorUntilRebootAndTheFlashSurvives) {
  flash.chip().set_uncorrectable(4 * 64);
  int fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data = varied(2 * kPage);
  std::vector<uint8_t> back(2 * kPage);
  EXPECT_EQ(board->read(fd, back.data(), kPage), kPage);
  EXPECT_EQ(attribute(3, "ecc_failures"), "8\n");
  flash.chip().set_uncorrectable(4 * 64, false);
  ASSERT_EQ(board->lseek(fd, 0, SEEK_SET), 0);
  flash.chip().power_cut_after(2);
  EXPECT_EQ(board->write(fd, data.data(), 2 * kPage), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(board->lseek(fd, 0, SEEK_SET), -1);
  EXPECT_LT(open_mtd(3), 0);

  flash.reboot();
  EXPECT_EQ(board->read(fd, back.data(), kPage), -1) << "a descriptor of the last boot is dead";
  board->close(fd);
  EXPECT_EQ(attribute(3, "ecc_failures"), "0\n");
  fd = open_mtd(3);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(board->read(fd, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + kPage, data.begin()));
  EXPECT_EQ(back[kPage + kPage / 2], 0xFF) << "the cut page holds its first half at most";
  // ... without its ECC codes: the steps of that half read damaged.
  std::string failed = attribute(3, "ecc_failures"), corrected = attribute(3, "corrected_bits");
  EXPECT_EQ(std::stoi(failed) + std::stoi(corrected), 4) << failed << corrected;
  board->close(fd);
}

}  // namespace
}  // namespace kqhal::sim
