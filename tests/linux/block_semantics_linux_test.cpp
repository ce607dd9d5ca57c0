// The block-device semantics table (tests/support/block_semantics.h) on a
// real loop device; the unit tier runs the same table on the simulated disk.
#include <gtest/gtest.h>

#include "os/kernel.h"
#include "support/block_semantics.h"
#include "support/loop_device.h"
#include "support/without_sys_admin.h"

namespace kqhal {
namespace {

// Lets the shared table of block-device checks run against a loop device through the real kernel.
// The adapter hands the table a kernel, a path and a sector size, and the parameterised test
// builds one adapter per sector size, skipping where no loop device can be had.
class LoopTarget : public test::BlockTarget {
 public:
  // The capacity is kDevSectors sectors at either sector size, so the byte size grows with it; the
  // product is taken in 64 bits.
  explicit LoopTarget(uint32_t sector_size)
      : sector_size_(sector_size), loop_(sector_size, uint64_t{test::kDevSectors} * sector_size) {}
  bool ok() const { return loop_.ok(); }
  os::Kernel& kernel() override { return os::kernel(); }
  std::string path() const override { return loop_.path(); }
  uint32_t sector_size() const override { return sector_size_; }
  test::DirectIoLimits direct_io_limits() const override {
    // Passes the bare device name: "/dev/loop7" gives "loop7".
    return test::read_direct_io_limits(os::kernel(), loop_.path().substr(loop_.path().rfind('/') + 1), sector_size_);
  }
  void unprivileged(const std::function<void()>& call) override { test::without_sys_admin(call); }

 private:
  uint32_t sector_size_;
  test::LoopDevice loop_;
};

class BlockSemanticsLinux : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockSemanticsLinux, LoopDeviceAnswersTheTable) {
  std::string why = test::LoopDevice::unavailable_reason();
  if (!why.empty()) GTEST_SKIP() << "loop devices unavailable: " << why;
  LoopTarget target(GetParam());
  // An empty reason above does not guarantee that this particular device was set up.
  if (!target.ok()) GTEST_SKIP() << "could not set up a loop device";
  test::run_block_semantics(target);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, BlockSemanticsLinux, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "sector" + std::to_string(info.param); });

}  // namespace
}  // namespace kqhal
