// The callback layer: the registered table, its empty-slot answers, the
// chunked read, the checksum, the library's own table on the MTD layer, and
// the one erase-restore-rewrite retry of every write, on the simulated NAND.
#include <string.h>

#include "badblock/mtd_callbacks.h"
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CallbackLayerTest : public BbmTest {
 protected:
  // Counts one kind of operation on the device of "raw" over the life of this test's board.
  long mtd_count(const std::string& op) const { return board->count("/dev/mtd15", op); }
};

TEST(CallbackLayer, XorChecksumAndEmptinessTest) {
  // 0x61 ^ 0x62 ^ 0x63 is 0x60. The third argument is the starting value: it comes back unchanged
  // for length 0, and 0x0F turns the result into 0x6F.
  EXPECT_EQ(CNandBbm_GetXorChecksum("abc", 3, 0), 0x60);
  EXPECT_EQ(CNandBbm_GetXorChecksum("abc", 0, 0x5A), 0x5A);
  EXPECT_EQ(CNandBbm_GetXorChecksum("abc", 3, 0x0F), 0x6F);
  // Seven bytes are no whole number of words, so both the word steps and the bytes left over are
  // exercised. The odd byte sits last at first and later moves to index 1, inside the word part.
  // Length 0 counts as empty.
  const uint8_t erased[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t tail[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(CNandBbm_IsDataEmpty(erased, 7), 1);
  EXPECT_EQ(CNandBbm_IsDataEmpty(tail, 7), 0) << "the bytes after the last whole word count";
  EXPECT_EQ(CNandBbm_IsDataEmpty(tail, 0), 1);
  tail[6] = 0xFF;
  tail[1] = 0x7F;
  EXPECT_EQ(CNandBbm_IsDataEmpty(tail, 7), 0);
}

// Runs without a board: CNandBbm_Init leaves the slots empty, so each wrapper has to answer by
// itself.
TEST(CallbackLayer, EmptySlotsAnswerWithTheirMessageAndTheFailureValue) {
  std::string out = output_of([] { EXPECT_EQ(CNandBbm_Init(), 1); });
  EXPECT_EQ(out, "");
  uint8_t buf[16];
  NandBbmItem item{0, 16};
  struct Case {
    const char* message;
    const char* func;
    // One signed 64-bit result covers wrappers that return counts, flags, a pointer or nothing.
    // The pointer becomes 1 or 0, and the void call yields a constant 0, so for that one only the
    // message is a real check.
    std::function<int64_t()> call;
  };
  const Case cases[] = {
      {"read = NULL", "CNandBbm_FlashReadData", [&] { return int64_t{CNandBbm_FlashReadData(3, 0, buf, 16, 8)}; }},
      {"read_spare = NULL", "CNandBbm_FlashReadSpareData",
       [&] { return int64_t{CNandBbm_FlashReadSpareData(3, 0, buf, 16)}; }},
      {"erase_region = NULL", "CNandBbm_FlashEraseRegion", [] { return int64_t{CNandBbm_FlashEraseRegion(3, 0, 8)}; }},
      {"malloc = NULL", "CNandBbm_Malloc", [] { return CNandBbm_Malloc(8) ? int64_t{1} : int64_t{0}; }},
      {"free = NULL", "CNandBbm_Free", [&] { return CNandBbm_Free(buf), int64_t{0}; }},
      {"CNandBbm:FlashWriteData,write = NULL", "CNandBbm_FlashWriteData",
       [&] { return int64_t{CNandBbm_FlashWriteData(3, 0, buf, 16, kBlock, kPage)}; }},
      {"write_with_spare = NULL", "CNandBbm_WriteDataWithSpare",
       [&] { return int64_t{CNandBbm_WriteDataWithSpare(3, 0, buf, 16, buf, 16, kBlock, kPage)}; }},
      {"CNandBbm:FlashWriteItems,write_items = NULL", "CNandBbm_FlashWriteItems",
       [&] { return int64_t{CNandBbm_FlashWriteItems(3, 0, 1, &item, kBlock, kPage)}; }},
  };
  for (const auto& c : cases) {
    int64_t result = -1;
    out = output_of([&] { result = c.call(); });
    EXPECT_EQ(result, 0) << c.message;
    EXPECT_THAT(lines_of(out), ElementsAre(IsBbmLine(c.message, c.func)));
  }
}

TEST(CallbackLayer, RegisteringNullKeepsThePreviousTable) {
  output_of([] { CNandBbm_Init(); });
  // Static because a lambda that becomes a plain function pointer cannot capture a local. The slot
  // returns the new count, so the 1 below shows that the first table still answers.
  static int erases = 0;
  NandBbmCallBack table{};
  table.erase_region = [](int, uint32_t, uint32_t) { return ++erases; };
  ASSERT_EQ(nandbbm_RegisterCallBack(&table), 1);
  std::string out = output_of([] { EXPECT_EQ(nandbbm_RegisterCallBack(nullptr), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsBbmLine("CallBack = NULL", "CNandBbm_RegisterCallBack")));
  EXPECT_EQ(CNandBbm_FlashEraseRegion(0, 0, 8), 1);
  EXPECT_EQ(erases, 1);
  // Drops the test's table, so that its slot does not stay registered for later tests.
  CNandBbm_Init();
}

// Each request is the smaller of the chunk size and what is still missing, and the address moves
// on by the delivered count, not the requested one. With 300 bytes a call, 1000 bytes take
// requests of 512, 512, 400 and 100 at distances 0, 300, 600 and 900.
TEST(CallbackLayer, ChunkedReadsAdvanceByWhatEachCallDeliveredAndStopAtZero) {
  static std::vector<std::pair<uint32_t, uint32_t>> calls;
  static uint32_t give_up_at = 0;
  calls.clear();
  NandBbmCallBack table{};
  // Delivers at most 300 bytes a call, and nothing from `give_up_at` on.
  table.read = [](int, uint32_t addr, void* buf, uint32_t len) -> uint32_t {
    calls.emplace_back(addr, len);
    if (give_up_at && addr >= give_up_at) return 0;
    uint32_t n = std::min<uint32_t>(len, 300);
    memset(buf, static_cast<int>(addr & 0xFF), n);
    return n;
  };
  CNandBbm_RegisterCallBack(&table);
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(CNandBbm_FlashReadData(1, 0x1000, buf.data(), 1000, 512), 1000u);
  EXPECT_THAT(calls, ElementsAre(std::pair{0x1000u, 512u}, std::pair{0x112Cu, 512u}, std::pair{0x1258u, 400u},
                                 std::pair{0x1384u, 100u}));
  // Byte 300 is the first one of the second call, filled with the low byte of 0x112C: the buffer
  // position advances together with the address.
  EXPECT_EQ(buf[300], 0x2C);
  // The calls at 0x1000 and 0x112C deliver 300 bytes each; the third, at 0x1258, is past the limit
  // and gets 0. The read ends there with the 600 bytes it has instead of asking again.
  give_up_at = 0x1200;
  calls.clear();
  EXPECT_EQ(CNandBbm_FlashReadData(1, 0x1000, buf.data(), 1000, 512), 600u);
  EXPECT_EQ(calls.size(), 3u);
  give_up_at = 0;
  output_of([] { CNandBbm_Init(); });
}

TEST_F(CallbackLayerTest, TheLibrarysTableReachesTheMtdLayerWithFlashId11AsMtd15) {
  const NandBbmCallBack& table = bbm::mtd_callbacks();
  // With no item writer here, item writes through this table end at the empty-slot answer.
  EXPECT_EQ(table.write_items, nullptr);
  EXPECT_EQ(bbm::mtd_number(11), 15);
  EXPECT_EQ(bbm::mtd_number(3), 3);
  EXPECT_EQ(bbm::mtd_number(15), 15);
  auto data = pattern(kPage, 1);
  std::string out = output_of([&] {
    EXPECT_EQ(table.write(kFlashId, kBlock, data.data(), kPage), kPage);
    EXPECT_EQ(table.write(3, 0, data.data(), kPage), kPage);
  });
  EXPECT_EQ(raw_bytes(kBlock, kPage), data);
  EXPECT_EQ(flash.chip().page_data(0)[0], data[0]) << "flash id 3 is mtd3";
  std::vector<uint8_t> back(kPage);
  EXPECT_EQ(table.read(kFlashId, kBlock, back.data(), kPage), kPage);
  EXPECT_EQ(back, data);
  auto spare = pattern(16, 2);
  output_of([&] {
    // Unlike write, which returns the byte count, this slot returns 1 or 0. The second call has to
    // be refused before it programs the page, because TearDown expects no over-programmed pages.
    EXPECT_EQ(table.write_with_spare(kFlashId, 2 * kBlock, data.data(), kPage, spare.data(), 16), 1);
    EXPECT_EQ(table.write_with_spare(kFlashId, 2 * kBlock, data.data(), kPage, spare.data(), 16), 0)
        << "not erased: 0";
  });
  uint8_t spare_back[64];
  // An offset of 100 into the page still yields that page's spare bytes from their start.
  EXPECT_EQ(table.read_spare(kFlashId, 2 * kBlock + 100, spare_back, 64), 64u);
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), spare_back));
  EXPECT_EQ(table.erase_region(kFlashId, 2 * kBlock, kBlock), 1);
  EXPECT_TRUE(flash.chip().block_erased(chip_block(2 * kBlock)));
  // Offset 100 is not the start of a block, so the erase is refused.
  output_of([&] { EXPECT_EQ(table.erase_region(kFlashId, 100, kBlock), 0); });
  void* p = table.malloc(100);
  ASSERT_NE(p, nullptr);
  // Two allocations are already live after SetUp; the third is this one. It has to be freed below,
  // or TearDown would report it.
  EXPECT_EQ(board->live_allocations(), 3u) << "the allocator is the library's, through the kernel boundary";
  table.free(p);
}

// The path without a fault: two pages go out in a single pwrite. The allocation total is compared
// rather than the live count, so a backup buffer that was allocated and freed again would show as
// well.
TEST_F(CallbackLayerTest, AWriteThatSucceedsFirstIsOneCallAndAllocatesNothing) {
  auto data = pattern(2 * kPage, 3);
  long allocations = board->allocation_count();
  std::string out = output_of([&] {
    EXPECT_EQ(CNandBbm_FlashWriteData(kFlashId, kBlock, data.data(), 2 * kPage, kBlock, kPage), 2 * kPage);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(mtd_count("pwrite"), 1);
  EXPECT_EQ(mtd_count("ioctl:0x40084d02"), 0) << "no erase";
  EXPECT_EQ(board->allocation_count(), allocations);
}

// The write covers page 0 and the other three pages are erased, so nothing lies in front of it
// (BakedLen=0) and nothing behind it needs restoring. The retry comes down to one erase and one
// program.
TEST_F(CallbackLayerTest, AFailedWriteAtTheStartOfAnOtherwiseErasedBlockIsErasedAndRewrittenAlone) {
  auto data = pattern(kPage, 4);
  flash.chip().fail_programs(chip_block(kBlock), 1, sim::FaultEffect::kDone);
  const long programs = flash.chip().programs();
  std::string out = output_of(
      [&] { EXPECT_EQ(CNandBbm_FlashWriteData(kFlashId, kBlock, data.data(), kPage, kBlock, kPage), kPage); });
  auto lines = lines_from(out, "CNandBbm:");
  EXPECT_THAT(lines, ElementsAre(IsBbmLine("CNandBbm:FlashWriteData,First Write Error,StartDeviceAddr=0x2000,Len=2048",
                                           "CNandBbm_FlashWriteData"),
                                 IsBbmLine("CNandBbm:FlashWriteData,Write Error,ReErase OK, "
                                           "ReWrite...StartDeviceAddr=0x2000,Len=2048,BakedLen=0",
                                           "CNandBbm_FlashWriteData")));
  EXPECT_EQ(raw_bytes(kBlock, kPage), data);
  EXPECT_EQ(mtd_count("ioctl:0x40084d02"), 1);
  EXPECT_EQ(flash.chip().programs(), programs + 2) << "the failed write and the rewrite: nothing to put back";
  EXPECT_EQ(board->live_allocations(), 2u) << "the saved pages are released";
}

TEST_F(CallbackLayerTest, AWriteEndingInsideAPageCoversThatPageWhole) {
  // A page and a half from the block start: the MTD layer programs the
  // second page padded. Its program fails after doing its work, so the
  // page holds data; it is part of the write, not a page behind it to save
  // and put back (which would fail on the page just written again).
  auto data = pattern(kPage + kPage / 2, 14);
  flash.chip().fail_page_programs(chip_page(kBlock + kPage), 1, sim::FaultEffect::kDone);
  uint32_t result = 0;
  std::vector<std::string> calls;
  {
    CallLog log_calls;
    output_of([&] { result = CNandBbm_FlashWriteData(kFlashId, kBlock, data.data(), data.size(), kBlock, kPage); });
    calls = log_calls.calls;
  }
  EXPECT_EQ(result, data.size());
  EXPECT_THAT(calls, ElementsAre("write 0x2000", "erase 0x2000", "write 0x2000"));
  EXPECT_EQ(raw_bytes(kBlock, data.size()), data);
}

// In block 1 the write at 0x2800 fails, the block at 0x2000 is erased, page 0 returns with its
// spare bytes, the write is repeated, and page 3 at 0x3800 follows. Page 2 at 0x3000 does not
// appear in the recorded calls.
TEST_F(CallbackLayerTest, TheRetryPutsBackEveryPageOutsideTheWriteInPageOrder) {
  // Pages 0 and 3 hold data and spare bytes, page 2 is erased; the first
  // program of page 1 fails, and in the second case its rewrite too. The
  // block ends holding everything but the written page either way: the
  // pages behind are put back also when the rewrite failed.
  auto page0 = pattern(kPage, 5), page3 = pattern(kPage, 6), data = pattern(kPage, 7);
  auto spare0 = pattern(24, 8), spare3 = pattern(16, 9);
  struct Case {
    const char* what;
    int failures;
    uint32_t result;
    std::vector<std::string> rewrite_message;
  };
  const Case cases[] = {
      {"the rewrite lands", 1, kPage, {}},
      {"the rewrite fails", 2, 0, {"CNandBbm:FlashWriteData,ReWrite Err,StartDeviceAddr=0x2800,Len=2048,BakedLen=2048"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an erased block. This erase comes before the CallLog, so it is not
    // among the recorded calls.
    output_of([&] { CNandBbm_FlashEraseRegion(kFlashId, kBlock, kBlock); });
    preset(kBlock, page0, spare0);
    preset(kBlock + 3 * kPage, page3, spare3);
    // The fault is tied to page 1, so the restores of pages 0 and 3 succeed. One failure hits the
    // first write only; two hit the rewrite as well.
    flash.chip().fail_page_programs(chip_page(kBlock + kPage), c.failures);
    // Neither of the expected results, 0 and 2048, so a leftover value cannot pass.
    uint32_t result = 1;
    std::string out;
    {
      CallLog calls;
      out = output_of(
          [&] { result = CNandBbm_FlashWriteData(kFlashId, kBlock + kPage, data.data(), kPage, kBlock, kPage); });
      EXPECT_THAT(calls.calls, ElementsAre("write 0x2800", "erase 0x2000", "spare 0x2000", "write 0x2800",
                                           "spare 0x3800"));
    }
    EXPECT_EQ(result, c.result);
    std::vector<std::string> rewrite_errors;
    for (const auto& line : lines_from(out, "CNandBbm:FlashWriteData,ReWrite Err")) {
      // Cut before the location, so that the line number does not matter. BakedLen=2048 is the one
      // page in front of the write.
      rewrite_errors.push_back(line.substr(0, line.find(" Func=")));
    }
    EXPECT_EQ(rewrite_errors, c.rewrite_message);
    EXPECT_EQ(raw_bytes(kBlock, kPage), page0);
    EXPECT_EQ(raw_bytes(kBlock + 3 * kPage, kPage), page3);
    for (const auto& [offset, saved] : {std::pair{0u, &spare0}, std::pair{3 * kPage, &spare3}}) {
      auto spare = raw_spare(kBlock + offset);
      EXPECT_TRUE(std::equal(saved->begin(), saved->begin() + 16, spare.begin())) << offset;
      // spare0 was stored with 24 bytes and held 120 at index 16, so 0xFF here means the erase
      // removed it and the restore did not bring it back.
      EXPECT_EQ(spare[16], 0xFF) << "only 16 spare bytes survive";
    }
    EXPECT_TRUE(flash.chip().page_erased(chip_page(kBlock + 2 * kPage))) << "an erased page is not written back";
    // What page 1 holds after a failed rewrite is left unchecked.
    if (c.result) {
      EXPECT_EQ(raw_bytes(kBlock + kPage, kPage), data);
    }
    EXPECT_EQ(board->live_allocations(), 2u) << "the saved pages are released";
  }
}

TEST_F(CallbackLayerTest, AFailingRestoreEndsWithZeroAndNoRewrite) {
  auto page0 = pattern(kPage, 9), data = pattern(kPage, 10);
  preset(kBlock, page0);
  // The first failure hits the write to page 1, the second the restore of page 0 after the erase.
  // Going on would leave a block without page 0, so the rewrite is not attempted.
  flash.chip().fail_programs(chip_block(kBlock), 2);
  std::string out = output_of([&] {
    EXPECT_EQ(CNandBbm_FlashWriteData(kFlashId, kBlock + kPage, data.data(), kPage, kBlock, kPage), 0u);
  });
  EXPECT_THAT(lines_from(out, "ReWrite Err"), IsEmpty());
  EXPECT_EQ(lines_from(out, "ReErase OK").size(), 1u);
  // The restore writes data together with spare bytes and is not counted as a pwrite, so a second
  // pwrite could only be the rewrite.
  EXPECT_EQ(board->count("/dev/mtd15", "pwrite"), 1) << "the first write only; the restore failed";
}

TEST_F(CallbackLayerTest, RecoveryFailuresAreReportedPerRoutine) {
  auto data = pattern(kPage, 11), spare = pattern(16, 12);
  // The block refuses to erase: the retry cannot start.
  flash.chip().fail_programs(chip_block(kBlock), 1);
  flash.chip().fail_erases(chip_block(kBlock), 1);
  std::string out = output_of([&] {
    EXPECT_EQ(CNandBbm_WriteDataWithSpare(kFlashId, kBlock, data.data(), kPage, spare.data(), 16, kBlock, kPage), 0);
  });
  // Only the last line is matched, since the first write error is reported ahead of it.
  // Len=2048-16 is the data length followed by the spare length.
  EXPECT_EQ(lines_from(out, "CNandBbm:").back().rfind(
                "CNandBbm:WriteDataWithSpare,ReErase Err,StartDeviceAddr=0x2000,Len=2048-16 Func=", 0),
            0u);
  // Both attempts fail: the rewrite failure.
  flash.chip().fail_programs(chip_block(kBlock), 2);
  out = output_of([&] {
    EXPECT_EQ(CNandBbm_WriteDataWithSpare(kFlashId, kBlock, data.data(), kPage, spare.data(), 16, kBlock, kPage), 0);
  });
  EXPECT_THAT(lines_from(out, "CNandBbm:"),
              ElementsAre(IsBbmLine("CNandBbm:WriteDataWithSpare,First Write Error,StartDeviceAddr=0x2000,Len=2048-16",
                                    "CNandBbm_WriteDataWithSpare"),
                          IsBbmLine("CNandBbm:WriteDataWithSpare,Write Error,ReErase OK, "
                                    "ReWrite...StartDeviceAddr=0x2000,Len=2048,BakedLen=0",
                                    "CNandBbm_WriteDataWithSpare"),
                          IsBbmLine("CNandBbm:WriteDataWithSpare,ReWrite Err,StartDeviceAddr=0x2000,Len=2048-16",
                                    "CNandBbm_WriteDataWithSpare")));
  // The library's table has no item writer: every item write fails up front.
  NandBbmItem items[2] = {{0, 100}, {0, 200}};
  // The empty slot ends the call at once: its message is the whole output, without the error and
  // retry lines of the other writers.
  out = output_of([&] { EXPECT_EQ(CNandBbm_FlashWriteItems(kFlashId, kBlock, 2, items, kBlock, kPage), 0u); });
  EXPECT_THAT(lines_of(out),
              ElementsAre(IsBbmLine("CNandBbm:FlashWriteItems,write_items = NULL", "CNandBbm_FlashWriteItems")));
}

TEST_F(CallbackLayerTest, ABackupThatCannotBeAllocatedEndsTheWrite) {
  // Only the allocator is replaced in this copy, so the failing write itself still runs on the
  // simulated chip.
  NandBbmCallBack table = bbm::mtd_callbacks();
  table.malloc = [](uint32_t) -> void* { return nullptr; };
  nandbbm_RegisterCallBack(&table);
  auto data = pattern(kPage, 13);
  flash.chip().fail_programs(chip_block(kBlock), 1);
  std::string out = output_of([&] {
    EXPECT_EQ(CNandBbm_FlashWriteData(kFlashId, kBlock + 3 * kPage, data.data(), kPage, kBlock, kPage), 0u);
  });
  // The three numbers are the data length, the 3 pages in front of the write (6144 bytes) and
  // their spare bytes at 16 a page (48).
  EXPECT_THAT(lines_from(out, "CNandBbm:FlashWriteData,malloc"),
              ElementsAre(IsBbmLine("CNandBbm:FlashWriteData,malloc Err,StartDeviceAddr=0x3800,Len=2048-6144-48",
                                    "CNandBbm_FlashWriteData")));
  // The backup is allocated before the erase. In the opposite order, a failed allocation would
  // lose the pages in front of the write.
  EXPECT_EQ(board->count("/dev/mtd15", "ioctl:0x40084d02"), 0) << "nothing erased";
}

TEST(BbmLog, TheMessageIsFollowedByTheLocationOfTheStatementThatLogs) {
  std::string out = output_of([] { CNandBbm_RegisterCallBack(nullptr); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsBbmLine("CallBack = NULL", "CNandBbm_RegisterCallBack")));
  out = output_of([] { nandbbm_Init(); });
  EXPECT_THAT(lines_of(out).front(), ::testing::StartsWith("NANDBBM Compile at "));
  EXPECT_THAT(lines_of(out).front(), ::testing::HasSubstr(" Version = 0.0.8 Func=nandbbm_Init line="));
  // A compiler's build date pads days below 10 with a space, hence the space allowed in the first
  // place of the day. The pattern has to match the whole line, so the closing wildcard takes in
  // the version, the location and the line end.
  EXPECT_THAT(lines_of(out).front(), ::testing::MatchesRegex("NANDBBM Compile at [A-Z][a-z][a-z] [ 0-9][0-9] "
                                                              "[0-9]{4}-[0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
}

}  // namespace
}  // namespace kqhal::bbm_test
