// A test fixture for the tier that runs on the Linux kernel: a loop device
// of the parameter's logical sector size with a storage handle over it,
// skipped with the reason when loop devices cannot be made, and checked for
// leaked descriptors afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kqhal.h"
#include "support/descriptor_count.h"
#include "support/loop_device.h"
#include "support/open_handle.h"

namespace kqhal::test {

class LoopHandleTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  static constexpr uint64_t kDeviceBytes = 8 << 20;

  void SetUp() override {
    std::string why = LoopDevice::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "loop devices unavailable: " << why;
    fds_before_ = open_descriptor_count();
    loop_ = std::make_unique<LoopDevice>(GetParam(), kDeviceBytes);
    if (!loop_->ok()) GTEST_SKIP() << "could not set up a loop device";
    h_ = std::make_unique<OpenHandle>(loop_->path());
    ASSERT_GE(h_->get()->hDualFd[0], 0);
    saved_drop_count_ = io_drop_cache_cnts;
    io_drop_cache_cnts = 1;  // keep the background cache drop out of these tests
  }
  void TearDown() override {
    io_drop_cache_cnts = saved_drop_count_;
    h_.reset();
    loop_.reset();
    if (fds_before_) {
      EXPECT_EQ(open_descriptor_count(), fds_before_);
    }
  }
  uint32_t sector_size() const { return GetParam(); }
  int sectors(int n) const { return n * static_cast<int>(GetParam()); }

  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<OpenHandle> h_;

 private:
  int fds_before_ = 0;
  int saved_drop_count_ = 0;
};

// Names instances after the sector size: ".../sector512", ".../sector4096".
inline std::string sector_size_name(const ::testing::TestParamInfo<uint32_t>& info) {
  return "sector" + std::to_string(info.param);
}

}  // namespace kqhal::test
