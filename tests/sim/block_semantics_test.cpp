// The block-device semantics table (tests/support/block_semantics.h) on the
// simulated disk, its sectors in memory and in an image file; the linux
// tier runs the same table on a loop device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "sim/block_disk.h"
#include "sim/board.h"
#include "sim/file_medium.h"
#include "support/block_semantics.h"

namespace kqhal::sim {
namespace {

// Lets the shared semantics table drive a simulated disk through the BlockTarget interface. With
// in_file the disk first exists with its default medium, because the size of the image file is
// taken from it, and is then switched to the file.
class SimulatedDisk : public test::BlockTarget {
 public:
  SimulatedDisk(uint32_t sector_size, bool in_file)
      : disk_(add_block_disk(board_, "/dev/sdb", sector_size, test::kDevSectors)) {
    if (in_file) disk_->use_medium(FileMedium::create(board_.root() / "disk.img", disk_->size_bytes(), 0));
  }
  os::Kernel& kernel() override { return board_; }
  std::string path() const override { return "/dev/sdb"; }
  uint32_t sector_size() const override { return disk_->sector_size(); }
  // The privilege is dropped only around the call, so later steps of the table run with it again.
  void unprivileged(const std::function<void()>& call) override {
    board_.set_unprivileged(true);
    call();
    board_.set_unprivileged(false);
  }

 private:
  // Declared before disk_ because members are initialised in this order and disk_ is made from the
  // board.
  Board board_;
  std::shared_ptr<BlockDisk> disk_;
};

class BlockSemantics : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(BlockSemantics, SimulatedDiskAnswersAsLinux) {
  SimulatedDisk target(std::get<0>(GetParam()), std::get<1>(GetParam()));
  test::run_block_semantics(target);
}

// Two sector sizes times two media give four runs, with names such as sector512_in_memory and
// sector4096_in_a_file.
INSTANTIATE_TEST_SUITE_P(SectorSizes, BlockSemantics,
                         ::testing::Combine(::testing::Values(512u, 4096u), ::testing::Bool()),
                         [](const auto& info) {
                           return "sector" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_in_a_file" : "_in_memory");
                         });

}  // namespace
}  // namespace kqhal::sim
