// A captured board answers what the captured kernel answered: its SG_IO
// replies exactly as recorded (no driver status added), its IDENTIFY data
// as read, an empty slot's open refused with ENOMEDIUM, a refused file
// refused whatever path leads to it, lsmod's own lines, the partitions'
// statistics and attribute texts as captured.
#include "sim/board/captured_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <linux/fs.h>
#include <stdio.h>

#include "sim/board/default_board.h"

namespace kqhal::sim {
namespace {

CapturedBoard sample() {
  CapturedBoard b;
  CapturedDisk disk;
  disk.node = "/dev/sda";
  disk.sectors = 64;
  // An older kernel's CHECK CONDITION without DRIVER_SENSE, a residue of 3.
  disk.test_unit_ready = {0, 2, 0, 0, {0x70, 0, 6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0}, 3};
  disk.identify.emplace();
  disk.identify->fill(0);
  (*disk.identify)[20] = 'K';
  disk.unknown_request_error = ENOTTY;
  CapturedDisk slot;
  slot.node = "/dev/sdb";
  slot.open_error = ENOMEDIUM;
  slot.test_unit_ready.error = ENOMEDIUM;
  slot.identify_refusal.error = ENOMEDIUM;
  b.disks = {disk, slot};
  CapturedNand nand;
  nand.geometry.block_count = 8;
  CapturedPartition part{3, "sys.info", 2, 4, false, 5, 7, 1, {{"type", "mlc-nand\n"}}, {"offset"}};
  nand.partitions = {part};
  nand.bad_blocks = {3};
  b.nand = nand;
  b.modules = {true, "Module                  Size  Used by    Tainted: G", {{"usb_storage", "usb_storage 81920 0"}}};
  b.refused_files = {{"/sys/devices/x/model", 0, EISDIR}};
  return b;
}

struct CapturedBoardTest : ::testing::Test {
  CapturedBoardTest() {
    live = build_captured_board(sample());
    live->board->make_link("/sys/block/sda/device", "../../devices/x");
    live->modules->load("usb_storage");
  }
  std::string read_text(const char* path) { return read_text_of(*live->board, path); }
  static std::string read_text_of(Board& board, const char* path) {
    const int fd = board.open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return "<open: " + std::string(strerror(errno)) + ">";
    char buf[256];
    const ssize_t n = board.read(fd, buf, sizeof buf);
    const int err = errno;
    board.close(fd);
    return n < 0 ? "<read: " + std::string(strerror(err)) + ">" : std::string(buf, static_cast<size_t>(n));
  }
  std::unique_ptr<LiveBoard> live;
};

TEST_F(CapturedBoardTest, DisksAnswerTheRecordedReplies) {
  Board& board = *live->board;
  const int fd = board.open("/dev/sda", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  unsigned char cdb[12] = {}, sense[32] = {}, data[512] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_NONE;
  io.cmd_len = 6;
  io.cmdp = cdb;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  ASSERT_EQ(board.ioctl(fd, SG_IO, &io), 0);
  EXPECT_EQ(io.status, 2);
  EXPECT_EQ(io.driver_status, 0) << "as recorded, nothing added";
  EXPECT_EQ(io.resid, 3);
  EXPECT_EQ(io.sb_len_wr, 14);
  EXPECT_EQ(sense[12], 0x29);
  const unsigned char identify[12] = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0};
  memcpy(cdb, identify, sizeof identify);
  io.cmd_len = 12;
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.dxferp = data;
  io.dxfer_len = sizeof data;
  ASSERT_EQ(board.ioctl(fd, SG_IO, &io), 0);
  EXPECT_EQ(io.status, 0);
  EXPECT_EQ(data[20], 'K');
  int state = 0;
  EXPECT_EQ(board.ioctl(fd, 0x5400, &state), -1);
  EXPECT_EQ(errno, ENOTTY);
  board.close(fd);
  EXPECT_EQ(board.open("/dev/sdb", O_RDONLY | O_CLOEXEC, 0), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
}

TEST_F(CapturedBoardTest, FilesModulesAndFlashShowWhatWasCaptured) {
  EXPECT_EQ(read_text("/sys/block/sda/device/model"), "<read: Is a directory>") << "refused through the link too";
  FILE* lsmod = live->board->popen("lsmod", "re");
  ASSERT_NE(lsmod, nullptr);
  char text[256] = {};
  EXPECT_EQ(fread(text, 1, sizeof text - 1, lsmod) > 0, true);
  live->board->pclose(lsmod);
  EXPECT_STREQ(text, "Module                  Size  Used by    Tainted: G\nusb_storage 81920 0\n");
  EXPECT_EQ(read_text("/sys/devices/virtual/mtd/mtd3/ecc_failures"), "7\n");
  EXPECT_EQ(read_text("/sys/devices/virtual/mtd/mtd3/bad_blocks"), "2\n") << "block 3 bad, and one counted again";
  EXPECT_EQ(read_text("/sys/devices/virtual/mtd/mtd3/type"), "mlc-nand\n");
  EXPECT_EQ(read_text("/sys/devices/virtual/mtd/mtd3/offset"), "<open: No such file or directory>");
  EXPECT_TRUE(live->flash->chip().is_bad(3));
}

// What the captured kernel said of a disk's flags, its driver and an empty
// slot, and of the flash's marks, holds on the replay.
TEST(CapturedBoardReplay, DisksAndFlashKeepWhatTheKernelSaid) {
  CapturedBoard b;
  CapturedDisk locked;  // a card whose write-protect switch is on
  locked.node = "/dev/sda";
  locked.sectors = 64;
  locked.read_only = true;
  locked.driver_state = 3;  // the board driver answered its state request
  locked.identify_refusal.error = EINVAL;
  CapturedDisk plain;
  plain.node = "/dev/sdb";
  plain.sectors = 64;
  plain.unknown_request_error = ENOTTY;
  plain.identify_refusal.error = EINVAL;
  CapturedDisk empty;  // a slot without a card
  empty.node = "/dev/sdc";
  empty.open_error = ENOMEDIUM;
  empty.identify_refusal.error = ENOMEDIUM;
  b.disks = {locked, plain, empty};
  CapturedNand nand;
  nand.geometry.block_count = 8;
  nand.partitions = {CapturedPartition{3, "raw", 0, 8, false, 0, 0, 0, {}, {}}};
  nand.bad_blocks = {2};
  nand.bbt_blocks = {7};
  b.nand = nand;
  std::unique_ptr<LiveBoard> live = build_captured_board(b);
  Board& board = *live->board;

  auto flag_of = [&](const char* node) {
    const int fd = board.open(node, O_RDONLY | O_CLOEXEC, 0);
    int read_only = -1;
    EXPECT_EQ(board.ioctl(fd, BLKROGET, &read_only), 0);
    board.close(fd);
    return read_only;
  };
  EXPECT_EQ(flag_of("/dev/sda"), 1) << "BLKROGET answers as captured";
  EXPECT_EQ(flag_of("/dev/sdb"), 0);
  // The status-clearing request was not sent; a driver that knows its
  // state request is taken to clear with nothing to report.
  const int fd = board.open("/dev/sda", O_RDONLY | O_CLOEXEC, 0);
  int32_t cleared = -1;
  EXPECT_EQ(board.ioctl(fd, 0x5401, &cleared), 0);
  EXPECT_EQ(cleared, 0);
  board.close(fd);
  const int other = board.open("/dev/sdb", O_RDONLY | O_CLOEXEC, 0);
  EXPECT_EQ(board.ioctl(other, 0x5401, &cleared), -1);
  EXPECT_EQ(errno, ENOTTY) << "a driver without its requests refuses them all";
  board.close(other);
  // The empty slot has no medium (not a disk whose opens fail).
  const auto& slot = live->captured_disks.at(2).second;
  EXPECT_FALSE(slot.disk->medium_present());
  // A fresh replay writes the bad block's marker, as the kernel's boot scan
  // will find it; the block with the kernel's bad-block table refuses an
  // erase and is counted.
  NandChip& chip = live->flash->chip();
  EXPECT_EQ(chip.page_spare(2 * chip.geometry().pages_per_block)[0], 0x00) << "block 2's marker on the flash";
  EXPECT_EQ(chip.page_spare(3 * chip.geometry().pages_per_block)[0], 0xFF);
  EXPECT_TRUE(chip.is_reserved(7));
  EXPECT_EQ(chip.erase(7), EIO);
  EXPECT_EQ(CapturedBoardTest::read_text_of(board, "/sys/devices/virtual/mtd/mtd3/bbt_blocks"), "1\n");
}

}  // namespace
}  // namespace kqhal::sim
