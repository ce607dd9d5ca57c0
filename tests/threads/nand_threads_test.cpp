// One partition, many handles, many threads: reads through handles of
// their own, and "sys.info" setters that open and close the partition at
// every call, run side by side. Each thread checks every result and every
// byte; afterwards no descriptor, item or allocation is left (the fixture's
// TearDown) and no page was programmed twice without an erase.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "mtd.h"
#include "mtd/mtd_test_support.h"
#include "system/records_fixture.h"

namespace kqhal::mtd_test {
namespace {

// Runs `work(t)` for t = 0 .. n-1, each in a thread of its own, and waits
// for all of them.
void run_threads(int n, const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
}

class NandThreads : public RecordsTest {};

// Each thread reads its own pages (a different one at every call) through
// its own plain handle on "raw": a read that took another thread's file
// offset would bring back another page's bytes.
TEST_F(NandThreads, ReadsThroughTheirOwnHandlesOnOnePartitionGetTheirOwnBytes) {
  constexpr int kThreads = 2, kReads = 2000, kPagesEach = 64;
  constexpr uint32_t kRawFirstPage = 12 * kPagesPerBlock;
  for (uint32_t page = 0; page < kThreads * kPagesEach; ++page) {
    flash.chip().preset_page(kRawFirstPage + page, pattern(kPage, static_cast<uint8_t>(page)));
  }
  std::atomic<int> failed{0}, wrong{0}, opened{0};
  output_of([&] {
    run_threads(kThreads, [&](int t) {
      NandHandle* h = kqhal_NandOpen("raw", 0);
      if (!h) return;
      ++opened;
      std::vector<uint8_t> buf(kPage);
      for (int i = 0; i < kReads; ++i) {
        const uint32_t page = static_cast<uint32_t>(t * kPagesEach + i % kPagesEach);
        if (kqhal_NandRead(h, page * kPage, buf.data(), kPage) != kPage) {
          ++failed;
        } else if (buf != pattern(kPage, static_cast<uint8_t>(page))) {
          ++wrong;
        }
      }
      kqhal_NandClose(&h);
    });
  });
  EXPECT_EQ(opened.load(), kThreads);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "reads that brought back another page's bytes";
}

// Each thread erases, writes and reads back whole blocks of its own on
// "raw" through its own plain handle, so the erased checks of the two
// writes run at once: one reads into the buffer the partition's item keeps,
// the other, finding it taken, into one of its own.
TEST_F(NandThreads, BlockWritesInTwoThreadsOnOnePartitionEachCheckTheirOwnRange) {
  constexpr int kThreads = 2, kRounds = 100;
  constexpr uint32_t kRawBlocks = 52;
  std::atomic<int> failed{0}, wrong{0};
  output_of([&] {
    run_threads(kThreads, [&](int t) {
      NandHandle* h = kqhal_NandOpen("raw", 0);
      if (!h) {
        ++failed;
        return;
      }
      std::vector<uint8_t> back(kBlock);
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t offset = static_cast<uint32_t>((t + kThreads * i) % kRawBlocks) * kBlock;
        const auto data = pattern(kBlock, static_cast<uint8_t>(t * kRounds + i));
        if (kqhal_NandErase(h, offset, kBlock) != 1 || kqhal_NandWrite(h, offset, data.data(), kBlock) != kBlock ||
            kqhal_NandRead(h, offset, back.data(), kBlock) != kBlock) {
          ++failed;
        } else if (back != data) {
          ++wrong;
        }
      }
      kqhal_NandClose(&h);
    });
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(flash.chip().overprograms(), 0);
}

// Two threads change "sys.info" through the setters, each call an open, a
// read of every slot, a rewrite of every slot and a close. The setters take
// turns (each holds the writers' turn from its read to its last program),
// so no change is lost to the other thread: every call writes a record of
// its own, and the last one holds each thread's last value. No slot is torn
// or programmed twice.
TEST_F(NandThreads, SettersInTwoThreadsTakeTurnsAndLoseNoChange) {
  constexpr int kCalls = 500;
  std::atomic<int> refused{0};
  output_of([&] {
    run_threads(2, [&](int t) {
      for (int i = 0; i < kCalls; ++i) {
        // Every call changes its field, so every call writes.
        const int done = t == 0 ? kqhal_SetEmrgSysFlag(1 + i % 2) : kqhal_SetEmrgSysAbnResetCnt(3 + i % 2);
        if (done != 1) ++refused;
      }
    });
  });
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(flash.chip().overprograms(), 0) << "a slot programmed again without an erase";
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const SysInfoRecord r = stored(slot);
    EXPECT_EQ(r.Header.Tag, SYSINFO_TAG) << slot;
    EXPECT_EQ(r.Header.Crc, crc_of(r)) << "slot " << slot << " is torn";
  }
  SysInfoParam p{};
  SysInfoHeader h{};
  ASSERT_TRUE(current(p, &h));
  EXPECT_EQ(h.Index, 2u * kCalls) << "every call read the record the one before it wrote";
  EXPECT_EQ(p.EmrgFlag, 1 + (kCalls - 1) % 2);
  EXPECT_EQ(p.AbnResetCnt, 3 + (kCalls - 1) % 2);
}

// The MTD layer's opens and closes of one partition from several threads
// at once, beside a reader that holds an open of its own: each open counts
// on the shared item and each close releases one, all under the table's
// lock, so the reader's item is never freed under it and the last close
// frees it.
TEST_F(NandThreads, MtdOpensAndClosesOfOnePartitionInThreadsCountEveryOpen) {
  constexpr int kThreads = 6, kRounds = 5000;
  const auto data = pattern(kPage, 21);
  flash.chip().preset_page(sys_info_page(0), data);
  ASSERT_EQ(Mtd_Open("sys.info"), 3);
  std::atomic<int> failed{0}, wrong{0}, churning{kThreads};
  output_of([&] {
    std::vector<std::thread> churn;
    for (int t = 0; t < kThreads; ++t) {
      churn.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          if (Mtd_Open("sys.info") != 3 || Mtd_Close(3) != 1) ++failed;
        }
        --churning;
      });
    }
    std::vector<uint8_t> buf(kPage);
    while (churning > 0) {
      if (Mtd_Read(3, 0, buf.data(), kPage) != kPage) {
        ++failed;
      } else if (buf != data) {
        ++wrong;
      }
    }
    for (std::thread& t : churn) t.join();
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Mtd_Close(3), 1) << "the reader's open is still there";
  EXPECT_EQ(Mtd_GetItem(3), nullptr) << "and it was the last";
}

// Handles opened and closed in two threads while a third reads through a
// handle of its own on the same partition: the opens and closes of the two
// count on one shared item under the table's lock, and release only their
// own opens, so the reader's partition stays open under it.
TEST_F(NandThreads, OpensAndClosesBesideAReaderLeaveItsPartitionOpen) {
  constexpr int kRounds = 500, kChurners = 2;
  const auto data = pattern(kPage, 77);
  flash.chip().preset_page(sys_info_page(0), data);
  std::atomic<int> failed{0}, wrong{0}, churning{kChurners};
  output_of([&] {
    NandHandle* reader = kqhal_NandOpen("sys.info", 0);
    std::vector<std::thread> churn;
    for (int t = 0; t < kChurners; ++t) {
      churn.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          NandHandle* h = kqhal_NandOpen("sys.info", 0);
          if (!h) ++failed;
          kqhal_NandClose(&h);
        }
        --churning;
      });
    }
    std::vector<uint8_t> buf(kPage);
    int reads = 0;
    while (reader && (churning > 0 || reads < kRounds)) {
      if (kqhal_NandRead(reader, 0, buf.data(), kPage) != kPage) {
        ++failed;
      } else if (buf != data) {
        ++wrong;
      }
      ++reads;
    }
    for (std::thread& t : churn) t.join();
    if (!reader) ++failed;
    kqhal_NandClose(&reader);
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kqhal::mtd_test
