// Direct read, write and erase: size rules, the driver-state rules after a
// failed transfer, the single retry at position 0, and erase pieces.
#include <gtest/gtest.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"
#include "support/sim_handle.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::SimHandle;

// Drives the direct calls on a simulated disk with scripted faults: fail_writes_at and
// fail_reads_at break transfers at one sector, and set_driver_state sets what the state query
// after a failure answers. Results are judged by return value, log lines and the board's call
// counts. The position argument does not move the descriptor, so seek has to put it in place
// before a transfer.
class DirectIo : public ::testing::Test {
 protected:
  // The direct layer expects the descriptor at the request's position.
  void seek(uint64_t pos) { os::kernel().lseek(h->hDualFd[0], static_cast<off64_t>(pos), SEEK_SET); }

  sim::ScopedBoard board;
  SimHandle h{*board};
};

TEST_F(DirectIo, SizesThatAreNotWholeSectorsNeverReachTheDevice) {
  LogCapture log(core::kErr);
  // 1000 bytes are one sector and 488 bytes. Each call reports this in its own way: the read
  // returns -11, the negated stat_IoIllegal, the write -1 and the erase 0, so no single value
  // covers all three.
  EXPECT_EQ(hDevBlock_block_direct_read(h.get(), h.buf(), 1000), -11);
  EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 0, h.buf(), 1000), -1);
  EXPECT_EQ(hDevBlock_block_direct_erase(h.get(), 0, 1000), 0);
  EXPECT_EQ(h->stat, stat_IoIllegal);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_TRUE(log.contains("Read size(1000) is illegal.\n"));
  EXPECT_TRUE(log.contains("Write size(1000) is illegal.\n"));
  EXPECT_TRUE(log.contains("Erase size(1000) is illegal.\n"));
  EXPECT_EQ(board->count("/dev/sdb", "read") + board->count("/dev/sdb", "write"), 0);
}

TEST_F(DirectIo, DriverStatesTwoToFiveBecomeTheWriteResult) {
  h.disk().fail_writes_at(8);
  for (int state : {2, 3, 4, 5}) {
    SCOPED_TRACE(state);
    h.disk().set_driver_state(state);
    seek(8 * 512);
    LogCapture log(core::kErr);
    // State 4, for example, turns the failed write into -4, and no log line is written.
    EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 8 * 512, h.buf(), 512), -state);
    EXPECT_TRUE(log.lines().empty());
  }
  // States outside 2-5 leave the write's own result.
  for (int state : {1, 6}) {
    SCOPED_TRACE(state);
    h.disk().set_driver_state(state);
    seek(8 * 512);
    EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 8 * 512, h.buf(), 512), -1);
  }
}

TEST_F(DirectIo, FailedWriteAtPositionZeroIsRetriedOnce) {
  h.disk().set_driver_state(0);
  // The fault is used up by the first attempt, so the second finds a working sector: two writes in
  // all.
  h.disk().fail_writes_at(0, EIO, 1);
  h.buf()[0] = 0x42;
  seek(0);
  EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 0, h.buf(), 512), 512);
  EXPECT_EQ(h.disk().sector(0)[0], 0x42);
  EXPECT_EQ(board->count("/dev/sdb", "write"), 2);

  h.disk().fail_writes_at(0, EIO, 2);  // the retry fails too: its result counts
  seek(0);
  EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 0, h.buf(), 512), -1);
  EXPECT_EQ(board->count("/dev/sdb", "write"), 4);
}

TEST_F(DirectIo, FailedWriteElsewhereIsNotRetried) {
  h.disk().set_driver_state(0);
  // One failure only: a second attempt would succeed and return 512, so -1 shows there was none.
  h.disk().fail_writes_at(5, EIO, 1);
  seek(5 * 512);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 5 * 512, h.buf(), 512), -1);
  EXPECT_EQ(board->count("/dev/sdb", "write"), 1);
  EXPECT_TRUE(log.contains("nwrite = (-1) , hDualFd[0] = "));
  EXPECT_TRUE(log.contains("strerror(errno)=Input/output error \n"));
}

TEST_F(DirectIo, WriteFailureWithoutDriverStateKeepsTheRawResult) {
  // No driver state is set, so the state query fails as well and sets its own errno. The write's
  // EIO must be saved before the query, or the log would name the wrong error.
  h.disk().fail_writes_at(0);
  seek(0);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_direct_write(h.get(), 0, h.buf(), 512), -1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("ioctl = (-1) , hDualFd[0] = "));
  // The text is the write's own error, not the failed query's.
  EXPECT_TRUE(log.contains("strerror(errno)=Input/output error \n")) << log.lines()[0];
  EXPECT_FALSE(log.contains("Inappropriate ioctl"));
}

TEST_F(DirectIo, ReadFailureUsesDriverStateWhenThereIsOne) {
  h.disk().fail_reads_at(2);
  seek(2 * 512);
  {
    LogCapture log(core::kErr);
    EXPECT_EQ(hDevBlock_block_direct_read(h.get(), h.buf(), 512), -1);  // no state query support
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("nread = (-1) , hDualFd[0] = "));
    EXPECT_TRUE(log.contains("ioctl = (-1) , hDualFd[0] = "));
  }
  h.disk().set_driver_state(7);
  seek(2 * 512);
  // Reads pass on a state outside 2-5 too, where a write would keep its own -1.
  EXPECT_EQ(hDevBlock_block_direct_read(h.get(), h.buf(), 512), -7);
  // A state of 0 says nothing: the read's own failure stands, never a
  // count of 0 bytes read.
  h.disk().set_driver_state(0);
  seek(2 * 512);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_direct_read(h.get(), h.buf(), 512), -1);
  EXPECT_TRUE(log.contains("ioctl = (0) , hDualFd[0] = "));
}

TEST_F(DirectIo, EraseWritesPiecesOfOnes) {
  seek(512);
  // 4096 bytes go out as 8 pieces of 512 and cover sectors 1 to 8; sector 9 must stay at 0.
  EXPECT_EQ(hDevBlock_block_direct_erase(h.get(), 512, 4096), 4096);
  EXPECT_EQ(board->count("/dev/sdb", "write"), 8);
  for (uint64_t s = 1; s <= 8; ++s) EXPECT_EQ(h.disk().sector(s)[0], 0xFF) << s;
  EXPECT_EQ(h.disk().sector(9)[0], 0);
}

TEST_F(DirectIo, EraseStopsAtTheFirstFailedPiece) {
  h.disk().fail_writes_at(2);
  seek(0);
  LogCapture log(core::kErr);
  // Sectors 0 and 1 were done, 2 x 512 = 1024. The result is the count erased before the failure,
  // not an error code, so a caller has to compare it with the size asked for.
  EXPECT_EQ(hDevBlock_block_direct_erase(h.get(), 0, 4096), 1024);
  EXPECT_TRUE(log.contains("write for erase error, fd: "));
}

TEST(DirectIo4k, EraseWorksOnLargeSectorDevices) {
  sim::ScopedBoard board;
  SimHandle h(*board, "/dev/sdc", 4096, 64);
  EXPECT_EQ(hDevBlock_block_direct_erase(h.get(), 0, 8192), 8192);
  EXPECT_EQ(h.disk().sector(1)[4095], 0xFF);
}

TEST_F(DirectIo, BufferRequestHandsOutTheHandlesOwnBuffer) {
  void* a = nullptr;
  void* b = reinterpret_cast<void*>(1);
  LogCapture log(core::kNorm);
  // The last argument is a power of two in sectors: 3 means 8 x 512 = 4096, the size in the log.
  // 11 gives 1048576, the whole buffer, and 12 would give 2097152, which is refused.
  EXPECT_EQ(hDevBlock_dual_buffer_alloc(h.get(), &a, &b, 3), 0);
  EXPECT_EQ(a, h.buf());
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(log.contains(", ignore buffer b, size: 4096\n"));
  EXPECT_EQ(hDevBlock_dual_buffer_alloc(h.get(), &a, nullptr, 11), 0);

  EXPECT_EQ(hDevBlock_dual_buffer_alloc(h.get(), &a, &b, 12), -1);
  EXPECT_TRUE(log.contains("Alloc size is larger then 1M.\n"));
  EXPECT_EQ(h->stat, stat_NoMem);

  size_t live = board->live_allocations();
  hDevBlock_dual_buffer_free(a, nullptr);
  // The buffer belongs to the handle, so the free call releases nothing.
  EXPECT_EQ(board->live_allocations(), live);
  EXPECT_TRUE(log.contains("ignore buffer a: "));
}

TEST_F(DirectIo, BufferRequestWithoutBufferLeavesOutputsAlone) {
  uint8_t* saved = h->bufA;
  h->bufA = nullptr;
  void* a = reinterpret_cast<void*>(1);
  void* b = reinterpret_cast<void*>(2);
  EXPECT_EQ(hDevBlock_dual_buffer_alloc(h.get(), &a, &b, 0), -2);
  EXPECT_EQ(a, reinterpret_cast<void*>(1));
  EXPECT_EQ(b, reinterpret_cast<void*>(2));
  h->bufA = saved;
}

}  // namespace
}  // namespace kqhal
