// Init hooks, descriptor accessors and the geometry query.
#include <gtest/gtest.h>

#include <linux/fs.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"
#include "support/sim_handle.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::SimHandle;

// Calls the hooks and accessors on a bare handle, then runs the geometry query on disks of a
// simulated board. SimHandle supplies an open handle whose geometry is already filled in; the
// query works it out again through ioctl requests, and the disk can be told to refuse single
// requests so that each failure exit is reached. A log capture has to exist before the call whose
// lines it collects.
TEST(BlockHandle, InitHooksOnlyLog) {
  hDevSdmmc h{};
  LogCapture log(core::kNorm);
  hDevBlock_init(&h, 0x301, 1, 2);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("default hDevNode_init called...\n"), std::string::npos);
  EXPECT_NE(log.lines()[1].find("default hDevBlock_init called...\n"), std::string::npos);
  EXPECT_EQ(h.stat, 0);
}

TEST(BlockHandle, DescriptorAccessors) {
  hDevSdmmc h{};
  hDevNode_refresh_fd(&h, 17);
  EXPECT_EQ(get_fd(&h), 17);
  LogCapture log(core::kErr);
  // A null handle yields -1, a value no open descriptor can have, together with an error line.
  EXPECT_EQ(get_fd(nullptr), -1);
  EXPECT_TRUE(log.contains("invalid handle.\n"));
  EXPECT_EQ(hDevBlock_GetIoTimeStamp(), 0);
}

TEST(Geometry, SizeAndSectorSizeOfTheOpenDevice) {
  sim::ScopedBoard board;
  for (uint32_t sector_size : {512u, 4096u}) {
    SimHandle h(*board, sector_size == 512 ? "/dev/sdb" : "/dev/sdc", sector_size, 1000);
    EXPECT_EQ(hDevBlock_blkdev_status_obtain(h.get()), 1);
    EXPECT_EQ(h->hTotalSize, uint64_t{sector_size} * 1000);
    EXPECT_EQ(h->hSectorSize, sector_size);
    EXPECT_EQ(h->hSectorNum, 1000u);
  }
}

TEST(Geometry, FallsBackToTheSectorCountRequest) {
  sim::ScopedBoard board;
  SimHandle h(*board);
  h.disk().fail_request(BLKGETSIZE64, ENOTTY);
  EXPECT_EQ(hDevBlock_blkdev_status_obtain(h.get()), 1);
  // 8192 sectors of 512 bytes make 4194304 bytes. BLKGETSIZE counts in 512-byte units, so its
  // answer must be multiplied before it can stand in for the byte size.
  EXPECT_EQ(h->hTotalSize, 8192u * 512);
  EXPECT_EQ(board->count("/dev/sdb", "ioctl:0x1260"), 1);  // BLKGETSIZE
}

struct GeometryFailure {
  const char* what;
  std::vector<unsigned long> failing;
  uint32_t reported_sector_size;
  const char* message;
};

TEST(Geometry, FailuresLeaveAllFieldsAtZero) {
  // Refusing BLKGETSIZE64 alone is no failure, since BLKGETSIZE steps in, so the first case
  // refuses both.
  const GeometryFailure cases[] = {
      {"no size request", {BLKGETSIZE64, BLKGETSIZE}, 512,
       "myopen error[3]: in blkdev_status_obtain() ioctl error! \n"},
      {"no sector size request", {BLKSSZGET}, 512, "myopen error[4]: in blkdev_status_obtain() ioctl error! \n"},
      {"sector size 0", {}, 0, "myopen error[5]: in blkdev_status_obtain() hSectorSize = 0 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard board;
    SimHandle h(*board);
    for (unsigned long r : c.failing) h.disk().fail_request(r, ENOTTY);
    h.disk().report_sector_size(c.reported_sector_size);
    LogCapture log(core::kWarn);
    EXPECT_EQ(hDevBlock_blkdev_status_obtain(h.get()), 0);
    // The handle came with 8192 sectors filled in, so zeros here mean the failed query wiped the
    // old geometry instead of leaving stale values.
    EXPECT_EQ(h->hTotalSize, 0u);
    EXPECT_EQ(h->hSectorSize, 0u);
    EXPECT_EQ(h->hSectorNum, 0u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find(c.message), std::string::npos);
    EXPECT_NE(log.lines()[1].find("] WARN : hal_debugObtain block device status failed: 0\n"), std::string::npos);
    // An unready handle is then refused by the sector engine.
    EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512), -1);
  }
}

}  // namespace
}  // namespace kqhal
