// A test fixture for the tier that runs on the Linux kernel: a loop device
// of the parameter's logical sector size shown, in a private mount
// namespace (support/private_mounts.h), as the board's SATA disk /dev/sda,
// and a storage handle the library's own open by name made over it.
// Skipped with the reason when loop devices or mount namespaces cannot be
// had; checked for leaked descriptors afterwards.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "block/block_handle.h"
#include "kqhal.h"
#include "support/descriptor_count.h"
#include "support/loop_device.h"
#include "support/private_mounts.h"

namespace kqhal::test {

// A handle from kqHalSdmmcOpenDev, closed with kqHalSdmmcClose.
class LibraryHandle {
 public:
  LibraryHandle(int vp_devid, int port, const std::string& node, int mode)
      : h_(kqHalSdmmcOpenDev(vp_devid, port, node.c_str(), mode)) {}
  ~LibraryHandle() {
    if (h_) kqHalSdmmcClose(&h_);
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;

  bool ok() const { return h_ != nullptr; }
  hDevSdmmc* get() const { return h_; }
  hDevSdmmc* operator->() const { return h_; }
  uint8_t* buf() const { return h_->bufA; }

 private:
  kqHalHandle h_;
};

class LoopHandleTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  static constexpr uint64_t kDeviceBytes = 8 << 20;
  static constexpr int kSataDisk = 0x401;

  void SetUp() override {
    for (const std::string& why : {LoopDevice::unavailable_reason(), PrivateMounts::unavailable_reason()}) {
      if (!why.empty()) GTEST_SKIP() << "needs loop devices and mount namespaces: " << why;
    }
    fds_before_ = open_descriptor_count();
    saved_drop_count_ = io_drop_cache_cnts;
    io_drop_cache_cnts = 1;  // keep the background cache drop out of these tests
    loop_ = std::make_unique<LoopDevice>(GetParam(), kDeviceBytes);
    ASSERT_TRUE(loop_->ok()) << "could not set up a loop device";
    mounts_ = std::make_unique<PrivateMounts>();
    ASSERT_TRUE(mounts_->ok()) << mounts_->error();
    ASSERT_EQ(show_scsi_disk(*mounts_, loop_->path(), 'a', kSataDeviceDir), node()) << mounts_->error();
    h_ = std::make_unique<LibraryHandle>(kSataDisk, 0, node(), O_RDWR);
    ASSERT_TRUE(h_->ok()) << "kqHalSdmmcOpenDev refused " << node();
  }
  void TearDown() override {
    h_.reset();
    mounts_.reset();
    loop_.reset();
    if (fds_before_) {
      io_drop_cache_cnts = saved_drop_count_;
      EXPECT_EQ(open_descriptor_count(), fds_before_);
    }
  }
  // The disk's node as the library sees it.
  static std::string node() { return "/dev/sda"; }
  uint32_t sector_size() const { return GetParam(); }
  int sectors(int n) const { return n * static_cast<int>(GetParam()); }

  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<PrivateMounts> mounts_;
  std::unique_ptr<LibraryHandle> h_;

 private:
  int fds_before_ = 0;
  int saved_drop_count_ = 0;
};

// Names instances after the sector size: ".../sector512", ".../sector4096".
inline std::string sector_size_name(const ::testing::TestParamInfo<uint32_t>& info) {
  return "sector" + std::to_string(info.param);
}

}  // namespace kqhal::test
