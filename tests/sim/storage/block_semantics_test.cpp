// The block-device semantics table (tests/support/block_semantics.h) on the
// simulated disk, its sectors in memory and in an image file; the linux
// tier runs the same table on a loop device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include <algorithm>

#include "sim/kernel/board.h"
#include "sim/storage/block_disk.h"
#include "sim/storage/storage_topology.h"
#include "sim/media/file_medium.h"
#include "support/block_semantics.h"

namespace kqhal::sim {
namespace {

// A disk of the board as its storage builders make it, with the sysfs
// directory the kernel shows, on a board that answers as `kernel`.
class SimulatedDisk : public test::BlockTarget {
 public:
  SimulatedDisk(uint32_t sector_size, bool in_file, KernelSeries kernel) {
    board_.set_kernel(kernel);
    DiskConfig config;
    config.letter = 'b';
    config.sector_size = sector_size;
    config.sectors = test::kDevSectors;
    disk_ = add_sata_disk(board_, config).disk;
    if (in_file) disk_->use_medium(FileMedium::create(board_.root() / "disk.img", disk_->size_bytes(), 0));
  }
  os::Kernel& kernel() override { return board_; }
  std::string path() const override { return "/dev/sdb"; }
  uint32_t sector_size() const override { return disk_->sector_size(); }
  // As the kernel shows them, the same reading as on a real kernel.
  test::DirectIoLimits direct_io_limits() const override {
    return test::read_direct_io_limits(const_cast<Board&>(board_), "sdb", disk_->sector_size());
  }
  int unknown_request_error() const override { return disk_->unknown_request_error(); }
  void unprivileged(const std::function<void()>& call) override {
    board_.set_unprivileged(true);
    call();
    board_.set_unprivileged(false);
  }

 private:
  Board board_;
  std::shared_ptr<BlockDisk> disk_;
};

class BlockSemantics : public ::testing::TestWithParam<std::tuple<uint32_t, bool, const char*>> {};

// In each kernel mode the board shows its limits as that kernel does and
// answers by them.
TEST_P(BlockSemantics, SimulatedDiskAnswersAsLinux) {
  const std::optional<KernelSeries> kernel = KernelSeries::parse(std::get<2>(GetParam()));
  ASSERT_TRUE(kernel);
  SimulatedDisk target(std::get<0>(GetParam()), std::get<1>(GetParam()), *kernel);
  EXPECT_EQ(target.direct_io_limits().dma_alignment, kernel_has(*kernel, KernelChange::kDmaAlignmentAttribute) ? 511 : -1);
  test::run_block_semantics(target);
}

// The rule by which the table judges a direct transfer's buffer, over a
// device that reports its DMA alignment and one whose kernel does not.
TEST(DirectBufferAnswer, FollowsTheLimitsTheDeviceReports) {
  using test::BufferAnswer;
  struct Case {
    uint32_t block;
    int64_t dma_alignment;
    uint64_t offset, length;
    BufferAnswer answer;
  };
  const Case cases[] = {
      // A reported alignment of 511 (loop, AHCI and USB disks on 6.x).
      {512, 511, 0, 512, BufferAnswer::kAccepted},
      {512, 511, 512, 1024, BufferAnswer::kAccepted},
      {512, 511, 1, 512, BufferAnswer::kEither},       // inside one page
      {512, 511, 256, 1024, BufferAnswer::kEither},
      {512, 511, 256, 4096, BufferAnswer::kRefused},   // across a page
      {512, 511, 4095, 1024, BufferAnswer::kRefused},  // a 1-byte piece
      {4096, 511, 512, 8192, BufferAnswer::kAccepted},
      {4096, 511, 1, 4096, BufferAnswer::kRefused},
      // Smaller alignments (scsi_debug: 3 on amd64, 63 on armhf).
      {512, 3, 256, 1024, BufferAnswer::kAccepted},
      {512, 63, 256, 1024, BufferAnswer::kAccepted},
      {512, 63, 1, 512, BufferAnswer::kEither},
      {512, 3, 4, 4096, BufferAnswer::kRefused},       // pieces of 4092 and 4 bytes
      // No attribute (kernels before it, the board's among them): the
      // logical block size.
      {512, -1, 0, 1024, BufferAnswer::kAccepted},
      {512, -1, 512, 1024, BufferAnswer::kAccepted},
      {512, -1, 1, 512, BufferAnswer::kRefused},
      {512, -1, 256, 1024, BufferAnswer::kRefused},
      {4096, -1, 4096, 8192, BufferAnswer::kAccepted},
      {4096, -1, 512, 8192, BufferAnswer::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block << "-byte blocks, dma_alignment " << c.dma_alignment << ", +"
                                      << c.offset << " for " << c.length);
    EXPECT_EQ(test::direct_buffer_answer({c.block, c.dma_alignment}, c.offset, c.length), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizesAndKernels, BlockSemantics,
                         ::testing::Combine(::testing::Values(512u, 4096u), ::testing::Bool(),
                                            ::testing::Values("3.0", "5.10", "6.1", "6.12")),
                         [](const auto& info) {
                           std::string kernel = std::get<2>(info.param);
                           std::replace(kernel.begin(), kernel.end(), '.', '_');
                           return "sector" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_in_a_file" : "_in_memory") + "_kernel" + kernel;
                         });

}  // namespace
}  // namespace kqhal::sim
