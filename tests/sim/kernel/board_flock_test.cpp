// Advisory locks on the simulated board: a device node and a file of the
// tree answer the flock table (tests/support/flock_semantics.h) as Linux
// does, and two boards on one kept tree (two processes sharing a board
// directory) exclude each other's locks.
#include <gtest/gtest.h>

#include <sys/file.h>

#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "support/flock_semantics.h"

namespace kqhal::sim {
namespace {

TEST(BoardFlock, DeviceNodeAnswersTheTable) {
  Board board;
  NandFlash flash(board, NandGeometry{.pages_per_block = 4, .block_count = 16});
  flash.add_partition(15, "raw", 0, 16);
  test::run_flock_semantics({board, "/dev/mtd15"});
  EXPECT_EQ(board.open_descriptors(), 0u);
}

TEST(BoardFlock, TreeFileAnswersTheTable) {
  Board board;
  board.write_file("/run/lock/file", "");
  test::run_flock_semantics({board, "/run/lock/file"});
}

TEST(BoardFlock, LocksHoldBetweenBoardsOnOneTreeAndPerDevice) {
  char pattern[] = "/tmp/kqhal-flock-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  {
    Board first(root, Board::TreeOrigin::kFresh);
    NandFlash flash(first, NandGeometry{.pages_per_block = 4, .block_count = 16});
    flash.add_partition(3, "sys.info", 0, 8);
    flash.add_partition(15, "raw", 8, 8);
    // The second board is built again over the same tree, as another
    // process loading the board directory.
    Board second(root, Board::TreeOrigin::kKept);
    NandFlash again(second, flash.shared_chip());
    again.add_partition(3, "sys.info", 0, 8);
    again.add_partition(15, "raw", 8, 8);

    const int held = first.open("/dev/mtd15", O_RDONLY | O_CLOEXEC, 0);
    const int other = second.open("/dev/mtd15", O_RDONLY | O_CLOEXEC, 0);
    const int sysinfo = second.open("/dev/mtd3", O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(sysinfo, 0);
    EXPECT_EQ(first.flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(second.flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(second.flock(sysinfo, LOCK_EX | LOCK_NB), 0) << "another device is another lock";
    EXPECT_EQ(second.count("/dev/mtd15", "flock"), 1);
    // A node removed while open keeps its lock, as an open device file does.
    first.remove_node("/dev/mtd15");
    EXPECT_EQ(second.flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(first.close(held), 0);
    EXPECT_EQ(second.flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(second.close(other), 0);
    EXPECT_EQ(second.close(sysinfo), 0);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kqhal::sim
