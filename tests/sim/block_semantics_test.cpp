// The block-device semantics table (tests/support/block_semantics.h) on the
// simulated disk; the linux tier runs the same table on a loop device.
#include <gtest/gtest.h>

#include "sim/block_disk.h"
#include "sim/board.h"
#include "support/block_semantics.h"

namespace kqhal::sim {
namespace {

class SimulatedDisk : public test::BlockTarget {
 public:
  explicit SimulatedDisk(uint32_t sector_size)
      : disk_(add_block_disk(board_, "/dev/sdb", sector_size, test::kDevSectors)) {}
  os::Kernel& kernel() override { return board_; }
  std::string path() const override { return "/dev/sdb"; }
  uint32_t sector_size() const override { return disk_->sector_size(); }
  void unprivileged(const std::function<void()>& call) override {
    board_.set_unprivileged(true);
    call();
    board_.set_unprivileged(false);
  }

 private:
  Board board_;
  std::shared_ptr<BlockDisk> disk_;
};

class BlockSemantics : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BlockSemantics, SimulatedDiskAnswersAsLinux) {
  SimulatedDisk target(GetParam());
  test::run_block_semantics(target);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, BlockSemantics, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "sector" + std::to_string(info.param); });

}  // namespace
}  // namespace kqhal::sim
