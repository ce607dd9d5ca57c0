// The library's own open by name on the real kernel: in a private mount
// namespace a loop device is the board's SATA disk /dev/sda, reached
// through a /sys/block link into the SATA controller's tree and named by
// its sysfs attributes; kqHalSdmmcOpenDev checks, identifies, opens,
// measures and proves it, with the real shell at hand. A read-only loop
// device gives real write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "block/block_handle.h"
#include "core/log.h"
#include "kqhal.h"
#include "support/descriptor_count.h"
#include "support/log_capture.h"
#include "support/loop_device.h"
#include "support/private_mounts.h"

namespace kqhal {
namespace {

constexpr uint64_t kDeviceBytes = 8 << 20;
constexpr int kSataDisk = 0x401;

class StorageOpenLinux : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    for (const std::string& why : {test::LoopDevice::unavailable_reason(), test::PrivateMounts::unavailable_reason()}) {
      if (!why.empty()) GTEST_SKIP() << "needs loop devices and mount namespaces: " << why;
    }
    fds_before_ = test::open_descriptor_count();
    saved_drop_count_ = io_drop_cache_cnts;
    io_drop_cache_cnts = 1;  // keep the background cache drop out of these tests
  }
  void TearDown() override {
    if (h_) kqHalSdmmcClose(&h_);
    mounts_.reset();
    if (fds_before_) {
      io_drop_cache_cnts = saved_drop_count_;
      EXPECT_EQ(test::open_descriptor_count(), fds_before_) << "descriptors left open";
    }
  }
  // Shows `loop` as the SATA disk /dev/sda in a private namespace.
  void show_as_sata_disk(const test::LoopDevice& loop, const std::string& model) {
    ASSERT_TRUE(loop.ok()) << "could not set up a loop device";
    mounts_ = std::make_unique<test::PrivateMounts>();
    ASSERT_TRUE(mounts_->ok()) << mounts_->error();
    ASSERT_EQ(test::show_scsi_disk(*mounts_, loop.path(), 'a', test::kSataDeviceDir, {"ATA", model}), "/dev/sda")
        << mounts_->error();
  }
  uint32_t sector_size() const { return GetParam(); }
  int sectors(int n) const { return n * static_cast<int>(GetParam()); }
  uint8_t* buffer() {
    void* a = nullptr;
    EXPECT_EQ(kqHalSdmmcDualBufferAlloc(h_, &a, nullptr, 0), 0);
    return static_cast<uint8_t*>(a);
  }

  std::unique_ptr<test::PrivateMounts> mounts_;
  kqHalHandle h_ = nullptr;

 private:
  int fds_before_ = 0;
  int saved_drop_count_ = 0;
};

TEST_P(StorageOpenLinux, OpensTheSataDiskByNameAndMovesData) {
  test::LoopDevice loop(sector_size(), kDeviceBytes);
  show_as_sata_disk(loop, "Samsung SSD 870");
  h_ = kqHalSdmmcOpenDev(kSataDisk, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(h_->hSectorSize, sector_size());
  EXPECT_EQ(h_->hSectorNum, kDeviceBytes / sector_size());
  EXPECT_EQ(h_->hTotalSize, kDeviceBytes);
  EXPECT_STREQ(h_->model, "Samsung SSD 870 \n");
  EXPECT_EQ(h_->isSSD, 1);
  // The kernel's own view of the descriptor: direct I/O, close-on-exec.
  EXPECT_EQ(fcntl(h_->hDualFd[0], F_GETFD), FD_CLOEXEC);
  EXPECT_NE(fcntl(h_->hDualFd[0], F_GETFL) & O_DIRECT, 0);

  uint8_t* buf = buffer();
  const int size = sectors(8);
  for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i * 13 + 1);
  EXPECT_EQ(kqHalSdmmcWrite(h_, 5, buf, size), size);
  // What landed on the device, read past the library.
  std::string back(static_cast<size_t>(size), '\0');
  const int plain = open("/dev/sda", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(pread(plain, back.data(), back.size(), sectors(5)), size);
  close(plain);
  EXPECT_EQ(memcmp(back.data(), buf, back.size()), 0);
  kqHalSdmmcClose(&h_);
  EXPECT_EQ(h_, nullptr);
}

TEST_P(StorageOpenLinux, RefusesADiskWhoseLinkLeadsElsewhere) {
  test::LoopDevice loop(sector_size(), kDeviceBytes);
  show_as_sata_disk(loop, "MQ01ABF050");
  // The same node under a virtual device, with a link as long as a
  // controller's: no controller of the board.
  const std::string elsewhere = "../devices/virtual/block/kqhal-test-not-a-board-controller/loop7/sda";
  mounts_->make_link("/sys/block/sda", elsewhere);
  test::LogCapture log(core::kErr);
  EXPECT_EQ(kqHalSdmmcOpenDev(kSataDisk, 0, "/dev/sda", O_RDWR), nullptr);
  EXPECT_TRUE(log.contains(elsewhere + "\n")) << "the link is named as refused";
}

TEST_P(StorageOpenLinux, WritesToAReadOnlyDiskFailAndReadsStillWork) {
  test::LoopDevice loop = test::LoopDevice::read_only(sector_size(), kDeviceBytes);
  show_as_sata_disk(loop, "MQ01ABF050");
  // A read-only block device still opens for writing: the open succeeds.
  h_ = kqHalSdmmcOpenDev(kSataDisk, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h_, nullptr);
  uint8_t* buf = buffer();
  memset(buf, 0xA5, static_cast<size_t>(sectors(2)));
  test::LogCapture log(core::kErr);
  EXPECT_LT(kqHalSdmmcWrite(h_, 1, buf, sectors(2)), 0);
  EXPECT_EQ(h_->stat, stat_IoIllegal);
  EXPECT_TRUE(log.contains("Operation not permitted")) << "the write's own error is logged";
  EXPECT_EQ(kqHalSdmmcRead(h_, 1, buf, sectors(2)), sectors(2));
  EXPECT_EQ(buf[0], 0) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, StorageOpenLinux, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "sector" + std::to_string(info.param); });

}  // namespace
}  // namespace kqhal
