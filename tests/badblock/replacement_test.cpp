// Block replacement on write and erase, through the library's own callback
// table on the simulated NAND: the move onto a spare with the front of the
// block copied, spares failing in turn, reuse, the bound on replacements,
// erases, and the stored table after every step.
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReplacementTest : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    ASSERT_EQ(add_region(), 1);
  }
  static uint32_t spare_addr(uint32_t index) { return kMapStart + index * kBlock; }
  static uint32_t page_addr(uint32_t lblk, uint32_t page) { return lblk * kBlock + page * kPage; }
  uint32_t write(uint32_t addr, const std::vector<uint8_t>& data) {
    uint32_t result = 0;
    log = output_of([&] { result = nandbbm_FlashWriteData(kFlashId, addr, data.data(), data.size()); });
    return result;
  }
  std::vector<uint8_t> read(uint32_t addr, uint32_t len) {
    std::vector<uint8_t> out(len);
    output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, addr, out.data(), len), len); });
    return out;
  }
  Entry entry(uint32_t i) const {
    const NandBbmReMapBlk& e = table()->ReMapBlk[i];
    return {e.State, e.Flag, e.LBlk};
  }
  // Every stored copy decodes (by the test's own codec) to this table.
  void expect_stored(uint32_t page_id) {
    NandBbmInfo* info = table();
    for (uint32_t k = 0; k < 4; ++k) {
      auto copy = decoded_copy(k);
      ASSERT_TRUE(copy) << "copy " << k;
      EXPECT_EQ(copy->page_id, page_id) << "copy " << k;
      EXPECT_EQ(copy->bad_blk_cnt, info->BadBlkCnt) << "copy " << k;
      for (uint32_t i = 0; i < kSpares; ++i) EXPECT_EQ(copy->entries[i], entry(i)) << "copy " << k << " entry " << i;
    }
  }
  static std::vector<uint8_t> erased(size_t n) { return std::vector<uint8_t>(n, 0xFF); }
  static std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

TEST_F(ReplacementTest, AWriteThatSucceedsFirstChangesNeitherTableNorFlashCopies) {
  long erases = flash.chip().erases();
  EXPECT_EQ(write(page_addr(3, 1), pattern(2 * kPage, 1)), 2 * kPage);
  EXPECT_EQ(log, "");
  EXPECT_EQ(table()->PageId, 0u);
  EXPECT_EQ(flash.chip().erases(), erases);
  EXPECT_EQ(read(page_addr(3, 1), 2 * kPage), pattern(2 * kPage, 1));
}

TEST_F(ReplacementTest, ABlockThatKeepsFailingAtItsStartMovesToTheFirstFreeSpareWithoutACopy) {
  flash.chip().fail_programs(chip_block(5 * kBlock));
  auto data = pattern(kPage, 2);
  ASSERT_EQ(write(page_addr(5, 0), data), kPage);
  EXPECT_THAT(lines_starting(log, "NandBbm:"),
              ElementsAre(IsBbmLine("NandBbm:FlashWriteBlock Err,Id=11,Addr=0xa000->0xa000,Len=0x800",
                                    "TNandBbm_FlashWriteBlock"),
                          IsBbmLine("NandBbm:DealBadBlk find a free block i=0 Flag=1 ...", "TNandBbm_FlashWriteBlock"),
                          IsBbmLine("NandBbm:DealBadBlk free block is good i=0 Flag=1 ...", "TNandBbm_FlashWriteBlock"),
                          IsBbmLine("NandBbm:DealBadBlk,i=0,BadBlkCnt=1,RemapBlkCnt=3,LBlkAddr=0xa000,"
                                    "PBlkAddr=0x1c6000",
                                    "TNandBbm_FlashWriteBlock"),
                          IsBbmLine("NandBbm:Update,Id=1,BadBlkNum=1", "TNandBbm_Update"),
                          ::testing::StartsWith("NandBbm:Ver=1,PageId=1,ReMapBlkCnt=3,BadBlkCnt=1,"),
                          ::testing::StartsWith("NandBbm:FlashId=11,"),
                          IsBbmLine("NandBbm:ReMapBlk[0],S=REMAP,F=0x1,LA=0xa000,PA=0x1c6000", "TNandBbm_DumpInfo"),
                          ::testing::StartsWith("NandBbm:ReMapBlk[1],S=FREE"),
                          ::testing::StartsWith("NandBbm:ReMapBlk[2],S=FREE")));
  EXPECT_EQ(table()->BadBlkCnt, 1u);
  EXPECT_EQ(entry(0), (Entry{2, 1, 5}));
  EXPECT_EQ(table()->PageId, 1u);
  expect_stored(1);
  EXPECT_EQ(raw_bytes(spare_addr(0), kPage), data);
  EXPECT_EQ(read(page_addr(5, 0), kBlock), join({data, erased(3 * kPage)}));
}

TEST_F(ReplacementTest, AWriteFailingInsideABlockCarriesTheOldPagesToTheSpareThenRepeatsTheWrite) {
  auto page0 = pattern(kPage, 3), page1 = pattern(kPage, 4), data = pattern(kPage, 5);
  auto spare0 = pattern(16, 6), spare1 = pattern(16, 7);
  // A good block: the bad-block marker bytes are erased (marker_copy_test.cpp).
  spare0[0] = spare0[1] = spare1[0] = spare1[1] = 0xFF;
  preset(page_addr(5, 0), page0, spare0);
  preset(page_addr(5, 1), page1, spare1);
  // The third page of the block no longer programs; the others still do.
  flash.chip().fail_page_programs(chip_page(page_addr(5, 2)));
  ASSERT_EQ(write(page_addr(5, 2), data), kPage);
  EXPECT_THAT(lines_from(log, "NandBbm:FlashWriteBlock Err"),
              ElementsAre(IsBbmLine("NandBbm:FlashWriteBlock Err,Id=11,Addr=0xb000->0xb000,Len=0x800",
                                    "TNandBbm_FlashWriteBlock")));
  // The block holds pages in front of the write: no retry in place, which
  // would erase them, but the first write's failure alone.
  EXPECT_EQ(lines_from(log, "CNandBbm:FlashWriteData,First Write Error").size(), 1u);
  EXPECT_THAT(lines_from(log, "CNandBbm:FlashWriteData,Write Error,ReErase OK"), ::testing::IsEmpty());
  EXPECT_EQ(raw_bytes(page_addr(5, 0), 2 * kPage), join({page0, page1})) << "the failed block is left as it is";
  EXPECT_EQ(entry(0), (Entry{2, 1, 5}));
  EXPECT_EQ(table()->BadBlkCnt, 1u);
  expect_stored(1);
  // The spare holds the old pages with their first 16 spare bytes.
  EXPECT_EQ(raw_bytes(spare_addr(0), 2 * kPage), join({page0, page1}));
  auto s0 = raw_spare(spare_addr(0));
  EXPECT_TRUE(std::equal(spare0.begin(), spare0.end(), s0.begin()));
  EXPECT_EQ(read(page_addr(5, 0), kBlock), join({page0, page1, data, erased(kPage)}));
  uint8_t spare_back[64];
  output_of([&] { EXPECT_EQ(nandbbm_ReadSpareData(kFlashId, page_addr(5, 1), spare_back, 64), 64u); });
  EXPECT_TRUE(std::equal(spare1.begin(), spare1.end(), spare_back));

  // The spare fails too: it is retired, the next one takes over with the
  // front pages (now three), and BadBlkCnt does not grow again.
  flash.chip().fail_page_programs(chip_page(spare_addr(0) + 3 * kPage));
  auto last = pattern(kPage, 8);
  ASSERT_EQ(write(page_addr(5, 3), last), kPage);
  EXPECT_EQ(entry(0), (Entry{1, 1, 5})) << "BAD, keeping its LBlk and Flag";
  EXPECT_EQ(entry(1), (Entry{2, 1, 5}));
  EXPECT_EQ(table()->BadBlkCnt, 1u);
  EXPECT_EQ(table()->PageId, 2u);
  expect_stored(2);
  EXPECT_EQ(read(page_addr(5, 0), kBlock), join({page0, page1, data, last}));
}

TEST_F(ReplacementTest, TheSpareGetsThePagesInFrontThenTheWriteThenThePagesBehindAndTheTableComesLast) {
  // Pages 0 and 3 of logical block 5 hold data and spare bytes; page 1
  // fails every program. The failed block is never erased (it holds data);
  // the spare receives its pages around the write, in page order, and only
  // then is a table naming it stored.
  auto page0 = pattern(kPage, 31), page3 = pattern(kPage, 32), data = pattern(kPage, 33);
  auto spare0 = pattern(16, 34), spare3 = pattern(16, 35);
  spare0[0] = spare0[1] = 0xFF;  // a good block's marker bytes
  preset(page_addr(5, 0), page0, spare0);
  preset(page_addr(5, 3), page3, spare3);
  flash.chip().fail_page_programs(chip_page(page_addr(5, 1)));
  const auto old_block = raw_bytes(page_addr(5, 0), kBlock);
  std::vector<std::string> calls;
  {
    CallLog log_calls;
    ASSERT_EQ(write(page_addr(5, 1), data), kPage);
    calls = log_calls.calls;
  }
  EXPECT_THAT(calls, ElementsAre("write 0xa800", "erase 0x1c6000", "spare 0x1c6000", "write 0x1c6800",
                                 "spare 0x1c7800", "erase 0x1cc000", "write 0x1cc000", "erase 0x1ce000",
                                 "write 0x1ce000", "erase 0x1d0000", "write 0x1d0000", "erase 0x1d2000",
                                 "write 0x1d2000"));
  EXPECT_EQ(raw_bytes(page_addr(5, 0), kBlock), old_block) << "the failed block is left as it is";
  EXPECT_EQ(entry(0), (Entry{2, 1, 5}));
  expect_stored(1);
  EXPECT_EQ(read(page_addr(5, 0), kBlock), join({page0, data, erased(kPage), page3}));
  for (const auto& [page, saved] : {std::pair{0u, &spare0}, std::pair{3u, &spare3}}) {
    auto stored = raw_spare(spare_addr(0) + page * kPage);
    EXPECT_TRUE(std::equal(saved->begin(), saved->end(), stored.begin())) << page;
  }
}

TEST_F(ReplacementTest, AFailedProgramLeavingItsPageInAnyStateIsReplacedAlike) {
  // Nothing written, all of it written ("done then failed", as nandsim
  // does), or half of it without its ECC codes: the spare gets the same.
  const sim::FaultEffect effects[] = {sim::FaultEffect::kUntouched, sim::FaultEffect::kDone,
                                      sim::FaultEffect::kHalfDone};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t lblk = 100 + i;
    auto front = pattern(2 * kPage, static_cast<uint8_t>(40 + i)), data = pattern(kPage, static_cast<uint8_t>(50 + i));
    ASSERT_EQ(write(page_addr(lblk, 0), front), 2 * kPage);
    flash.chip().fail_page_programs(chip_page(page_addr(lblk, 2)), sim::NandChip::kAlways, effects[i]);
    ASSERT_EQ(write(page_addr(lblk, 2), data), kPage) << i;
    EXPECT_EQ(entry(i), (Entry{2, 1, static_cast<uint16_t>(lblk)})) << i;
    EXPECT_EQ(read(page_addr(lblk, 0), kBlock), join({front, data, erased(kPage)})) << i;
  }
  EXPECT_EQ(table()->BadBlkCnt, 3u);
  expect_stored(3);
}

TEST_F(ReplacementTest, ABlockThatNoLongerProgramsAtAllKeepsItsFrontPages) {
  // No page of the block programs any more. It holds a page in front of
  // the write, so it is not erased for a retry (which could not put the
  // page back): the page goes to the spare from the block itself.
  auto page0 = pattern(kPage, 9), data = pattern(kPage, 10);
  preset(page_addr(7, 0), page0);
  flash.chip().fail_programs(chip_block(7 * kBlock));
  const long erases = flash.chip().erases();
  ASSERT_EQ(write(page_addr(7, 1), data), kPage);
  EXPECT_EQ(raw_bytes(page_addr(7, 0), kPage), page0) << "the failed block is not erased";
  EXPECT_EQ(flash.chip().erases(), erases + 1 + 4) << "the spare and the four table copies only";
  EXPECT_EQ(read(page_addr(7, 0), 2 * kPage), join({page0, data}));
  EXPECT_EQ(entry(0), (Entry{2, 1, 7}));
}

TEST_F(ReplacementTest, APageHoldingOnlySpareBytesCountsAsDataAndMovesWithTheBlock) {
  // Page 0 of logical block 30 holds spare bytes and no data (a tag
  // written alone); page 1 no longer programs. The block holds data, so it
  // is not erased for a retry, and the spare gets the tag.
  auto tag = pattern(16, 36);
  tag[0] = tag[1] = 0xFF;  // a good block's marker bytes
  preset(page_addr(30, 0), erased(kPage), tag);
  flash.chip().fail_programs(chip_block(30 * kBlock));
  ASSERT_EQ(write(page_addr(30, 1), pattern(kPage, 37)), kPage);
  EXPECT_EQ(entry(0), (Entry{2, 1, 30}));
  for (uint32_t block : {page_addr(30, 0), spare_addr(0)}) {
    auto stored = raw_spare(block);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), stored.begin())) << std::hex << block;
  }
}

TEST_F(ReplacementTest, DealBadBlkAnswersTheAddressItWasGivenAtItsNewPlace) {
  // An erase replacement of logical block 5, asked for an address inside it.
  const uint32_t addr = page_addr(5, 2) + 0x10;
  NandBbmInfo* info = table();
  uint32_t phys = 0;
  log = output_of([&] { phys = TNandBbm_DealBadBlk(info, addr, 4); });
  EXPECT_EQ(phys, spare_addr(0) + 2 * kPage + 0x10);
  EXPECT_EQ(entry(0), (Entry{2, 4, 5}));
  expect_stored(1);
}

TEST_F(ReplacementTest, WithEverySpareTakenAFailingBlockReusesABadSpareThenFailsWithZero) {
  // Logical blocks 10, 11, 12 take the three spares; 10's spare then fails
  // and moves on, leaving spare 0 BAD.
  for (uint32_t lblk : {10u, 11u}) {
    flash.chip().fail_programs(chip_block(lblk * kBlock));
    ASSERT_EQ(write(page_addr(lblk, 0), pattern(kPage, static_cast<uint8_t>(lblk))), kPage);
  }
  flash.chip().fail_page_programs(chip_page(spare_addr(0) + kPage));
  ASSERT_EQ(write(page_addr(10, 1), pattern(kPage, 20)), kPage);
  EXPECT_EQ(entry(0), (Entry{1, 1, 10}));
  EXPECT_EQ(entry(2), (Entry{2, 1, 10}));
  EXPECT_EQ(table()->BadBlkCnt, 2u);
  flash.chip().fail_page_programs(chip_page(spare_addr(0) + kPage), 0);

  // Logical block 0 fails: its block starts at address 0, which the reuse
  // search must not take for the index of a spare.
  flash.chip().fail_programs(chip_block(0));
  ASSERT_EQ(write(page_addr(0, 0), pattern(kPage, 12)), kPage);
  EXPECT_THAT(lines_from(log, "NandBbm:DealBadBlk"),
              ElementsAre(IsBbmLine("NandBbm:DealBadBlk Not have free block,try to use bad block ...Flag=1",
                                    "TNandBbm_FlashWriteBlock"),
                          IsBbmLine("NandBbm:DealBadBlk reuse bad block i=0 Flag=1 ...", "TNandBbm_FlashWriteBlock"),
                          ::testing::StartsWith("NandBbm:DealBadBlk,i=0,BadBlkCnt=2,")));
  EXPECT_EQ(entry(0), (Entry{2, 1, 0}));
  EXPECT_EQ(table()->BadBlkCnt, 2u) << "reuse does not count";
  EXPECT_EQ(read(page_addr(0, 0), kPage), pattern(kPage, 12));
  EXPECT_EQ(read(page_addr(10, 0), 2 * kPage), join({pattern(kPage, 10), pattern(kPage, 20)}));

  // Nothing FREE, nothing BAD: the write fails and the table stays.
  flash.chip().fail_programs(chip_block(13 * kBlock));
  uint32_t page_id = table()->PageId;
  EXPECT_EQ(write(page_addr(13, 0), pattern(kPage, 13)), 0u);
  EXPECT_EQ(lines_from(log, "NandBbmErr:FlashWriteBlock DealBadBlk Error").size(), 1u);
  EXPECT_THAT(lines_from(log, "NandBbmErr:FlashWriteData Error,Id=11,Addr=0x1a000,Buf=0x"),
              ElementsAre(::testing::HasSubstr(",Len=0x800 Func=TNandBbm_FlashWriteData line=")));
  EXPECT_EQ(table()->PageId, page_id);
}

TEST_F(ReplacementTest, AWriteThatCannotBeReplacedLeavesThePagesOfItsBlock) {
  // No spare will erase, so no replacement is possible, and block 20's
  // programs fail twice: the failed write must not take the pages written
  // before it, in front of it and behind it, along.
  for (uint32_t i = 0; i < kSpares; ++i) flash.chip().fail_erases(chip_block(spare_addr(i)));
  auto front = join({pattern(kPage, 21), pattern(kPage, 22)}), behind = pattern(kPage, 24);
  ASSERT_EQ(write(page_addr(20, 0), front), 2 * kPage);
  ASSERT_EQ(write(page_addr(20, 3), behind), kPage);
  flash.chip().fail_programs(chip_block(20 * kBlock), 2);
  EXPECT_EQ(write(page_addr(20, 2), pattern(kPage, 23)), 0u);
  EXPECT_EQ(lines_from(log, "NandBbmErr:FlashWriteBlock DealBadBlk Error").size(), 1u);
  EXPECT_EQ(read(page_addr(20, 0), kBlock), join({front, erased(kPage), behind}));
  for (uint32_t i = 0; i < kSpares; ++i) EXPECT_EQ(entry(i), (Entry{0, 0, 0})) << "the table stays";
}

TEST_F(ReplacementTest, ASpareThatWillNotEraseStaysFreeAndIsTriedAgainNextTime) {
  flash.chip().fail_erases(chip_block(spare_addr(0)), 1);
  flash.chip().fail_programs(chip_block(20 * kBlock));
  ASSERT_EQ(write(page_addr(20, 0), pattern(kPage, 21)), kPage);
  EXPECT_EQ(entry(0).state, 0) << "FREE";
  EXPECT_EQ(entry(1), (Entry{2, 1, 20}));
  flash.chip().fail_programs(chip_block(21 * kBlock));
  ASSERT_EQ(write(page_addr(21, 0), pattern(kPage, 22)), kPage);
  EXPECT_EQ(entry(0), (Entry{2, 1, 21}));
}

TEST_F(ReplacementTest, ADeviceWhoseWritesKeepFailingEndsWithZeroAfterOneChancePerSpare) {
  flash.chip().fail_programs(chip_block(30 * kBlock));
  for (uint32_t i = 0; i < kSpares; ++i) flash.chip().fail_programs(chip_block(spare_addr(i)));
  EXPECT_EQ(write(page_addr(30, 0), pattern(kPage, 23)), 0u);
  EXPECT_EQ(lines_from(log, "NandBbm:DealBadBlk free block is good").size(), kSpares) << "one chance per spare";
  EXPECT_EQ(lines_from(log, "NandBbm:FlashWriteBlock Err").size(), kSpares + 1);
  EXPECT_THAT(lines_from(log, "reuse bad block"), IsEmpty()) << "the spares it just retired are not tried again";
  EXPECT_EQ(lines_from(log, "NandBbmErr:FlashWriteBlock DealBadBlk Error").size(), 1u);
  // No spare holds the block, so no table names one: the stored copies
  // stay as they were, and the block the write failed on is still in use.
  EXPECT_THAT(lines_from(log, "NandBbm:DealBadBlk,i="), IsEmpty());
  EXPECT_EQ(table()->PageId, 0u);
  for (uint32_t i = 0; i < kSpares; ++i) EXPECT_EQ(entry(i).state, 1) << "retired: BAD";
  EXPECT_EQ(TNandBbm_GetPhyAddr(table(), page_addr(30, 0)), page_addr(30, 0));
}

TEST_F(ReplacementTest, PageAndSpareWritesAndErasesAreReplacedWithTheirOwnCodes) {
  auto data = pattern(kPage, 24), spare = pattern(16, 25);
  flash.chip().fail_programs(chip_block(40 * kBlock));
  int ok = 0;
  log = output_of([&] { ok = nandbbm_WriteDataWithSpare(kFlashId, page_addr(40, 0), data.data(), kPage, spare.data(), 16); });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(entry(0), (Entry{2, 8, 40}));
  EXPECT_EQ(lines_from(log, "NandBbm:WriteDataWithSpare Err,Id=11,Addr=0x50000->0x50000,Len=0x800-0x10").size(), 1u);

  // An erase that fails at logical block 5 is replaced (code 4) and erased
  // again at its new place.
  flash.chip().fail_erases(chip_block(5 * kBlock));
  log = output_of([&] { ok = nandbbm_FlashEraseRegion(kFlashId, 4 * kBlock, 2 * kBlock); });
  EXPECT_EQ(ok, 1);
  EXPECT_THAT(lines_from(log, "NandBbmErr"),
              ElementsAre(IsBbmLine("NandBbmErr:FlashEraseRegion,Erase Error,Addr=0xa000->0xa000",
                                    "TNandBbm_FlashEraseRegion")));
  EXPECT_EQ(entry(1), (Entry{2, 4, 5}));
  // Erasing keeps the remapping; a later failure ORs its code in.
  log = output_of([&] { ok = nandbbm_FlashEraseRegion(kFlashId, 40 * kBlock, kBlock); });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(entry(0), (Entry{2, 8, 40}));
  EXPECT_TRUE(flash.chip().block_erased(chip_block(spare_addr(0))));
  flash.chip().fail_programs(chip_block(spare_addr(0)));
  log = output_of([&] { ok = nandbbm_WriteDataWithSpare(kFlashId, page_addr(40, 0), data.data(), kPage, spare.data(), 16); });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(entry(0), (Entry{1, 8, 40}));
  EXPECT_EQ(entry(2), (Entry{2, 8, 40}));

  // Item lists: the library's table has no writer, so they are refused up
  // front without costing a spare.
  NandBbmItem items[1] = {{0, 64}};
  uint32_t total = 1;
  log = output_of([&] { total = nandbbm_FlashWriteItemData(kFlashId, page_addr(50, 0), 1, items); });
  EXPECT_EQ(total, 0u);
  EXPECT_THAT(lines_of(log), ElementsAre(IsBbmLine("CNandBbm:FlashWriteItems,write_items = NULL",
                                                   "CNandBbm_FlashWriteItems")));
  expect_stored(table()->PageId);
}

TEST_F(ReplacementTest, InvalidWritesAndErasesAreRefusedBeforeTouchingTheFlash) {
  auto data = pattern(2 * kPage, 26);
  long changes = flash.chip().programs() + flash.chip().erases();
  struct Case {
    const char* message;
    std::function<int64_t()> call;
  };
  const Case cases[] = {
      {"NandBbmErr:FlashWriteData Error,Invaild Param,Id=11,Addr=0x100,",
       [&] { return int64_t{nandbbm_FlashWriteData(kFlashId, 0x100, data.data(), kPage)}; }},
      {"NandBbmErr:FlashWriteData Error,Invaild Param,Id=11,Addr=0x0,Buf=0x0,",
       [&] { return int64_t{nandbbm_FlashWriteData(kFlashId, 0, nullptr, kPage)}; }},
      {"NandBbmErr:FlashWriteData Error,Invaild Param,Id=11,Addr=0x1c5800,",
       [&] { return int64_t{nandbbm_FlashWriteData(kFlashId, kMapStart - kPage, data.data(), 2 * kPage)}; }},
      {"NandBbmErr:WriteDataWithSpare Error,Invaild Param,Id=11,Addr=0x0,Ptr=0x0-0x0,",
       [&] { return int64_t{nandbbm_WriteDataWithSpare(kFlashId, 0, nullptr, kPage, nullptr, 16)}; }},
      {"NandBbmErr:WriteDataWithSpare Error,Invaild Param,Id=11,Addr=0x0,Ptr=",
       [&] { return int64_t{nandbbm_WriteDataWithSpare(kFlashId, 0, data.data(), 2 * kPage, nullptr, 0)}; }},
      {"NandBbmErr:WriteDataWithSpare Error,Invaild Param,Id=11,Addr=0x10,Buf=",
       [&] { return int64_t{nandbbm_WriteDataWithSpare(kFlashId, 0x10, data.data(), 100, nullptr, 0)}; }},
      {"NandBbmErr:FlashWriteItemData Error,Invaild Param,Id=11,Addr=0x0,ItemList=0x0,TotalList=0x1",
       [&] { return int64_t{nandbbm_FlashWriteItemData(kFlashId, 0, 1, nullptr)}; }},
      {"NandBbmErr:FlashEraseRegion Error,Invaild Param,Id=11,Addr=0x800,Len=0x2000",
       [&] { return int64_t{nandbbm_FlashEraseRegion(kFlashId, kPage, kBlock)}; }},
      {"NandBbmErr:FlashEraseRegion Error,Invaild Param,Id=11,Addr=0x1c6000,Len=0x2000",
       [&] { return int64_t{nandbbm_FlashEraseRegion(kFlashId, kMapStart, kBlock)}; }},
  };
  for (const auto& c : cases) {
    int64_t result = -1;
    log = output_of([&] { result = c.call(); });
    EXPECT_EQ(result, 0) << c.message;
    EXPECT_EQ(lines_from(log, c.message).size(), 1u) << c.message << "\n" << log;
  }
  log = output_of([&] { EXPECT_EQ(nandbbm_FlashEraseRegion(kFlashId, kBlock, 0), 1); });
  EXPECT_EQ(flash.chip().programs() + flash.chip().erases(), changes);
}

TEST_F(ReplacementTest, AWriteAcrossABlockBoundaryIsTwoPiecesTranslatedSeparately) {
  flash.chip().fail_programs(chip_block(61 * kBlock));
  auto data = pattern(2 * kPage, 27);
  ASSERT_EQ(write(page_addr(60, 3), data), 2 * kPage);
  EXPECT_EQ(entry(0), (Entry{2, 1, 61}));
  EXPECT_EQ(raw_bytes(page_addr(60, 3), kPage), std::vector<uint8_t>(data.begin(), data.begin() + kPage));
  EXPECT_EQ(raw_bytes(spare_addr(0), kPage), std::vector<uint8_t>(data.begin() + kPage, data.end()));
  EXPECT_EQ(read(page_addr(60, 3), 2 * kPage), data);
}

TEST_F(ReplacementTest, ARemappedBlockIsNeverReachedThroughTheLogicalInterfaceAgain) {
  auto old_data = pattern(kPage, 28);
  preset(page_addr(9, 0), old_data);
  flash.chip().fail_page_programs(chip_page(page_addr(9, 1)));
  ASSERT_EQ(write(page_addr(9, 1), pattern(kPage, 29)), kPage);
  flash.chip().fail_page_programs(chip_page(page_addr(9, 1)), 0);
  // Erase, write and read of logical block 9 all land on the spare; the old
  // physical block keeps what it had.
  auto old_block = raw_bytes(page_addr(9, 0), kBlock);
  output_of([&] { EXPECT_EQ(nandbbm_FlashEraseRegion(kFlashId, 9 * kBlock, kBlock), 1); });
  EXPECT_EQ(write(page_addr(9, 0), pattern(kPage, 30)), kPage);
  EXPECT_EQ(raw_bytes(page_addr(9, 0), kBlock), old_block);
  EXPECT_EQ(read(page_addr(9, 0), kPage), pattern(kPage, 30));
  EXPECT_EQ(raw_bytes(spare_addr(0), kPage), pattern(kPage, 30));
}

}  // namespace
}  // namespace kqhal::bbm_test
