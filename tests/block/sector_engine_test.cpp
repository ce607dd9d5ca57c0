// The sector engine: readiness, range and buffer rules, flushing, the
// page-cache drop, best-rate statistics and the trace ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "block/block_handle.h"
#include "core/log.h"
#include "block/sector_engine.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"
#include "support/sim_handle.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::SimHandle;

// Checks the layer that guards and accounts for requests above the direct calls. A request first
// meets the refusal rules, then the buffer-cache flush, then the transfer; what follows a transfer
// is the bookkeeping of error count, cache-drop counter, best rates and trace ring. The handle,
// its disk and the board are new for each test, but the drop counter is shared by the whole
// process. Most expectations compare the handle's fields with the calls the board counted, and
// those counts add up over a test.
class SectorEngine : public ::testing::Test {
 protected:
  // io_drop_cache_cnts is a global that writes through different handles advance. Without saving
  // and restoring it, a value set by one test would shift the 120-write rhythm seen by later ones.
  void SetUp() override { saved_drop_count_ = io_drop_cache_cnts; }
  void TearDown() override { io_drop_cache_cnts = saved_drop_count_; }

  long device_transfers() const {
    return board->count("/dev/sdb", "read") + board->count("/dev/sdb", "write");
  }
  int count_lines(const LogCapture& log, const std::string& text) {
    return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  sim::ScopedBoard board;
  SimHandle h{*board};
  int saved_drop_count_ = 0;
};

TEST_F(SectorEngine, WritesAndReadsBackWholeSectors) {
  std::fill(h.buf(), h.buf() + 4096, 0x5A);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 10, h.buf(), 4096), 4096);
  EXPECT_EQ(h.disk().sector(10)[0], 0x5A);
  EXPECT_EQ(h.disk().sector(17)[511], 0x5A);
  EXPECT_EQ(h.disk().sector(18)[0], 0);
  // Cleared so that the 0x5A found after the read can only have come from the disk.
  std::fill(h.buf(), h.buf() + 4096, 0);
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 10, h.buf(), 4096), 4096);
  EXPECT_EQ(h.buf()[4095], 0x5A);
  EXPECT_EQ(h->stat, stat_Ok);
}

TEST_F(SectorEngine, LastSectorIsInRangeAndTheNextIsRefused) {
  uint32_t last = h->hSectorNum - 1;
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), last, h.buf(), 512), 512);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), last + 1, h.buf(), 512), -1);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), last + 1, h.buf(), 512), -1);
  // The upper number is exclusive: with 8192 sectors the last valid one is 8191, and 8192 itself
  // is refused.
  EXPECT_EQ(count_lines(log, "Sector(8192) out of range(from 0 - 8192).\n"), 2);
  EXPECT_EQ(h->stat, stat_IoIllegal);
}

TEST_F(SectorEngine, RequestRunningPastTheEndIsLeftToTheDevice) {
  uint32_t last = h->hSectorNum - 1;
  // Only the start sector is range-checked. From sector 8191 just 512 of the 4096 bytes exist, and
  // the short count is returned as it is, so callers must compare it with the size they asked for.
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), last, h.buf(), 4096), 512);  // a short count
}

enum class Data { kOwn, kForeign, kNull };

struct Refusal {
  const char* what;
  int size;
  bool write;
  Data data;
  int stat;
  std::vector<std::string> lines;
};

TEST_F(SectorEngine, RefusedRequestsReachNothingAndSayWhy) {
  static uint8_t foreign[512];
  const Refusal cases[] = {
      {"zero size write", 0, true, Data::kOwn, stat_IoIllegal,
       {"Write size(0) illegal, or sd card not ready(8192:4194304:512).\n"}},
      {"negative size read", -512, false, Data::kOwn, stat_IoIllegal,
       {"Read size(-512) illegal, or sd card not ready(8192:4194304:512).\n"}},
      {"foreign buffer write", 512, true, Data::kForeign, stat_NoMem,
       {"Buffer illegal, adderss: ", "Write size(512) is larger than buffer size(0)(A: 1048576, B: 0).\n"}},
      {"foreign buffer read", 512, false, Data::kForeign, stat_NoMem, {"Buffer illegal, adderss: "}},
      // A null pointer is buffer B, which holds nothing.
      {"null buffer read", 512, false, Data::kNull, stat_NoMem,
       {"Read size(512) is larger than buffer size(0)(A: 1048576, B: 0).\n"}},
      {"null buffer write", 512, true, Data::kNull, stat_NoMem,
       {"Buffer illegal, adderss: ", "Write size(512) is larger than buffer size(0)(A: 1048576, B: 0).\n"}},
      {"write above the buffer", 1048577, true, Data::kOwn, stat_NoMem,
       {"Buffer illegal, adderss: ", "Write size(1048577) is larger than buffer size(1048576)(A: 1048576, B: 0).\n"}},
      {"read above the buffer", 1048577, false, Data::kOwn, stat_NoMem,
       {"Read size(1048577) is larger than buffer size(1048576)(A: 1048576, B: 0).\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // stat keeps an earlier failure even through successful requests, so each case has to start
    // from stat_Ok.
    h->stat = stat_Ok;
    LogCapture log(core::kErr);
    void* data = c.data == Data::kForeign ? foreign : c.data == Data::kNull ? nullptr : h.buf();
    // The size 1048577 exceeds the buffer by one byte and is no whole number of sectors either.
    // The expected stat_NoMem shows that the buffer rule is applied before the sector-size rule,
    // which would give stat_IoIllegal.
    int r = c.write ? hDevBlock_block_sector_write(h.get(), 0, data, c.size)
                    : hDevBlock_block_sector_read(h.get(), 0, data, c.size);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(h->stat, c.stat);
    ASSERT_EQ(log.lines().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_NE(log.lines()[i].find(c.lines[i]), std::string::npos);
  }
  EXPECT_EQ(device_transfers(), 0);
  // Refusals come before the descriptor is even moved.
  EXPECT_EQ(board->count("/dev/sdb", "lseek"), 0);
}

TEST_F(SectorEngine, WholeBufferIsAcceptedAndOneByteMoreIsNot) {
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 1048576), 1048576);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 1048577), -1);
}

TEST_F(SectorEngine, HandleWithoutBufferNeedsOneEvenForErase) {
  uint8_t* saved = h->bufA;
  h->bufA = nullptr;
  LogCapture log(core::kErr);
  // The marker skips the checks on the data pointer, but not the earlier one that the handle has a
  // buffer at all.
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, block::kEraseMarker, 512), -1);
  EXPECT_EQ(h->stat, stat_NoAccess);
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 0, saved, 512), -1);
  // Put back before the ASSERT below, which leaves the test at once when it fails.
  h->bufA = saved;
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("Block Buffer is needed. \n      Usage: 1. Try \"kqHalSDmmcDualBufferAlloc()\" first.\n"),
            std::string::npos);
  EXPECT_EQ(device_transfers(), 0);
}

TEST_F(SectorEngine, UnreadyDeviceIsRefused) {
  h->hSectorNum = 0;
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512), -1);
  EXPECT_TRUE(log.contains("Write size(512) illegal, or sd card not ready(0:4194304:512).\n"));
  EXPECT_EQ(h->stat, stat_IoIllegal);
}

TEST_F(SectorEngine, EraseMarkerWritesOnesWithoutBufferChecks) {
  // A pattern on both sides of the erased range shows its exact edges: 1024 bytes from sector 1
  // are sectors 1 and 2.
  for (uint64_t s = 0; s < 4; ++s) std::fill(h.disk().sector(s).begin(), h.disk().sector(s).end(), 0x11);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 1, block::kEraseMarker, 1024), 1024);
  EXPECT_EQ(h.disk().sector(0)[0], 0x11);
  EXPECT_EQ(h.disk().sector(1)[0], 0xFF);
  EXPECT_EQ(h.disk().sector(2)[511], 0xFF);
  EXPECT_EQ(h.disk().sector(3)[0], 0x11);
}

TEST_F(SectorEngine, CallersBufferHoldingEraseTextIsWrittenAsData) {
  memcpy(h.buf(), "erase", 6);
  // The marker is recognised by its address, not its text, so user data that happens to spell the
  // same word is not taken for an erase.
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512), 512);
  EXPECT_EQ(h.disk().sector(0)[0], 'e');
}

TEST_F(SectorEngine, EraseOfPartialSectorCountsButRecordsNoStatistics) {
  io_drop_cache_cnts = 5;
  // 100 bytes are no whole sector, so the direct erase does nothing and returns 0. Only a negative
  // result counts as a failed transfer, hence the counter still goes from 5 to 6, but no rate is
  // taken from a request that moved no bytes.
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, block::kEraseMarker, 100), 0);
  EXPECT_EQ(h->stat, stat_IoIllegal);
  EXPECT_EQ(io_drop_cache_cnts, 6);
  EXPECT_EQ(h->bestWriteRate, 0u);
  EXPECT_EQ(h->bestWriteBlock, 0);
  EXPECT_EQ(h.disk().writes(), 0);
}

TEST_F(SectorEngine, FlushesBufferCacheUnlessTheHandleSaysNot) {
  hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512);
  hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512);
  // One flush for the write and one for the read. The same count after noFlush is set means
  // neither later request added any.
  EXPECT_EQ(board->count("/dev/sdb", "ioctl:0x1261"), 2);
  h->noFlush = 1;
  hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512);
  hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512);
  EXPECT_EQ(board->count("/dev/sdb", "ioctl:0x1261"), 2);
}

TEST_F(SectorEngine, RefusedFlushFailsTheRequest) {
  h.disk().fail_request(0x1261, ENOTTY);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512), -1);
  EXPECT_TRUE(log.contains("Driver do not support this opreation: 0x1261 , strerror(errno)=Inappropriate ioctl"));
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512), -1);
  EXPECT_TRUE(log.contains("Driver do not support this opreation: 0x1261,strerror(errno)="));
  EXPECT_EQ(h->ioErrCnt, 1);  // only the read's failure tail counts
  // The flush precedes the transfer, so when it is refused no data moves in either direction.
  EXPECT_EQ(device_transfers(), 0);
}

TEST_F(SectorEngine, FailedTransfersCountAndStampTheFailure) {
  board->set_manual_clock(7'250'000'000);
  h.disk().fail_writes_at(3);
  h.disk().fail_reads_at(3);
  LogCapture log(core::kErr);
  EXPECT_LT(hDevBlock_block_sector_write(h.get(), 3, h.buf(), 512), 0);
  EXPECT_EQ(kqhaldebug_time.tv_sec, 7);
  EXPECT_EQ(kqhaldebug_time.tv_nsec, 250000000);
  EXPECT_TRUE(log.contains("[s: 7, us: 250000000] : myerror tag[1]: block_direct_write stat_IoIllegal!\n"));
  EXPECT_LT(hDevBlock_block_sector_read(h.get(), 3, h.buf(), 512), 0);
  EXPECT_TRUE(log.contains(": myerror tag[2]: block_direct_read stat_IoIllegal!!! ret= -1 \n"));
  // One for the write and one for the read: a failed write transfer is counted, unlike a write
  // stopped at its flush.
  EXPECT_EQ(h->ioErrCnt, 2);
  EXPECT_EQ(h->stat, stat_IoIllegal);
  // Success afterwards does not reset the status.
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 4, h.buf(), 512), 512);
  EXPECT_EQ(h->stat, stat_IoIllegal);
}

TEST_F(SectorEngine, DropsThePageCacheAfterEvery120SuccessfulWrites) {
  const std::string drop = "echo 3 > /proc/sys/vm/drop_caches &";
  io_drop_cache_cnts = 0;
  // These writes take the counter from 0 to 120 without a drop. The next one triggers it and moves
  // the counter on to 121, so the counter is not set back to 0 by a drop.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512), 512);
  EXPECT_EQ(board->shell().count(drop), 0);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512), 512);  // the 121st
  EXPECT_EQ(board->shell().count(drop), 1);
  EXPECT_EQ(board->count("/dev/sdb", "fsync"), 1);
  EXPECT_EQ(io_drop_cache_cnts, 121);
  h.disk().fail_writes_at(0, EIO, 1);
  // The fault sits on sector 0, so this write to sector 1 succeeds and is counted.
  hDevBlock_block_sector_write(h.get(), 1, h.buf(), 512);
  EXPECT_EQ(io_drop_cache_cnts, 122);  // failures do not count
  // With no driver state set, a failed write at position 0 is not tried again. A second attempt
  // would get past the single fault, and the counter would read 123.
  hDevBlock_block_sector_write(h.get(), 0, h.buf(), 512);
  EXPECT_EQ(io_drop_cache_cnts, 122);
}

TEST_F(SectorEngine, BestWriteRateFollowsTheFastestLargeRequest) {
  // Each clock reading advances 1 ms: a request costs exactly 1 ms.
  board->set_manual_clock(1'000'000'000, 1'000'000);
  ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 4096), 4096);
  // The rate is nanoseconds per sector, so smaller is faster: 1 ms is 1000000 ns, and 8 sectors
  // give 125000. The 16-sector request below takes the same 1 ms, gives 62500 and replaces it.
  EXPECT_EQ(h->bestWriteRate, 1000000u / 8);
  EXPECT_EQ(h->bestWriteBlock, 10);  // placeholder of the first measurement
  ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 8 * 512), 4096);
  EXPECT_EQ(h->bestWriteBlock, 10);  // 8 sectors never replace the best
  ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 16 * 512), 8192);
  EXPECT_EQ(h->bestWriteRate, 1000000u / 16);
  EXPECT_EQ(h->bestWriteBlock, 16);
  ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 0, h.buf(), 1048576), 1048576);
  // The divisor is capped at 255, which gives 3921, while the block count wraps on its own. A best
  // block of 0 next to a rate that is set therefore does not mean that nothing was measured.
  EXPECT_EQ(h->bestWriteRate, 1000000u / 255);  // 2048 sectors count as 255
  EXPECT_EQ(h->bestWriteBlock, 0);              // 2048 modulo 256
  EXPECT_EQ(h->bestReadRate, 0u);
  ASSERT_EQ(hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512), 512);
  EXPECT_EQ(h->bestReadRate, 1000000u);
  EXPECT_EQ(h->bestReadBlock, 10);
}

TEST_F(SectorEngine, SlowReadsAreReported) {
  // With a step of 250 ms for each clock reading, the two readings around the transfer lie 250 ms
  // apart.
  board->set_manual_clock(0, 250'000'000);
  LogCapture log(core::kNorm);
  ASSERT_EQ(hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512), 512);
  EXPECT_TRUE(log.contains("Read TIME cost 250 ms\n"));
}

TEST_F(SectorEngine, TraceRingWrapsAround) {
  ioTraceEntry slots[4] = {};
  h->ioTrace = {slots, 4, 0, 0, 1};
  for (int i = 0; i < 3 * 512; ++i) h.buf()[i] = static_cast<uint8_t>(i / 512 + 1);
  // Each sector takes one slot, at its sequence number modulo 4. The read fills slots 0 to 2 with
  // numbers 0 to 2; the write below takes slot 3 with number 3, then overwrites slots 0 and 1 with
  // 4 and 5. That leaves next at 6 modulo 4 = 2 and total at 6.
  ASSERT_EQ(hDevBlock_block_sector_read(h.get(), 40, h.buf(), 3 * 512), 3 * 512);
  for (int i = 0; i < 3 * 512; ++i) h.buf()[i] = static_cast<uint8_t>(0xA0 + i / 512);
  ASSERT_EQ(hDevBlock_block_sector_write(h.get(), 50, h.buf(), 3 * 512), 3 * 512);
  EXPECT_EQ(h->ioTrace.next, 2u);
  EXPECT_EQ(h->ioTrace.total, 6u);
  EXPECT_EQ(slots[2].op, 0u);
  // The slot holds the third sector of the read, yet records 40: entries carry the start sector of
  // their request.
  EXPECT_EQ(slots[2].sector, 40u);
  EXPECT_EQ(slots[2].seq, 2u);
  EXPECT_EQ(slots[3].op, 1u);
  EXPECT_EQ(slots[3].sector, 50u);
  EXPECT_EQ(slots[3].data[0], 0xA0);
  EXPECT_EQ(slots[0].seq, 4u);
  EXPECT_EQ(slots[1].data[511], 0xA2);
}

TEST(TraceRing, DisabledOrEmptyRingRecordsNothing) {
  ioTraceEntry slot{};
  ioTraceEntry entry{};
  entry.op = 1;
  // Each ring has just one reason to record nothing: a cleared enable flag, no slots, or no slot
  // memory. The op of 1 in the entry would show up in the slot if any of them stored it.
  ioTraceRing disabled{&slot, 1, 0, 0, 0};
  ioTraceRing no_room{&slot, 0, 0, 0, 1};
  ioTraceRing no_base{nullptr, 4, 0, 0, 1};
  for (ioTraceRing* ring : {&disabled, &no_room, &no_base}) {
    hDevBlock_update_debug_info(ring, &entry);
    EXPECT_EQ(ring->total, 0u);
  }
  EXPECT_EQ(slot.op, 0u);
}

TEST(SectorEngine4k, LargeSectorsMoveDataButAreNeverTraced) {
  sim::ScopedBoard board;
  SimHandle h(*board, "/dev/sdc", 4096, 1024);
  ioTraceEntry slots[4] = {};
  h->ioTrace = {slots, 4, 0, 0, 1};
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_block_sector_write(h.get(), 1023, h.buf(), 4096), 4096);
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 1023, h.buf(), 4096), 4096);
  // 512 bytes are no whole 4096-byte sector. The direct read's -11 is handed up unchanged, while
  // the engine's own refusals return -1, so callers should test for a negative result.
  EXPECT_EQ(hDevBlock_block_sector_read(h.get(), 0, h.buf(), 512), -11);
  EXPECT_EQ(log.lines().size(), 4u);  // two "abandon" lines, the illegal size and the read's failure tail
  EXPECT_TRUE(log.contains("Sector size isn't equal to data buffer, abandon\n"));
  EXPECT_EQ(h->ioTrace.total, 0u);
}

}  // namespace
}  // namespace kqhal
