// Regions and the stored remap table: geometry, refused descriptors,
// registration choosing the newest valid of four copies, the region lookup
// at its exact boundaries, translation, table updates and the version
// probe. Stored copies are built and judged with the test's own codec.
#include <string.h>

#include <memory>

#include "badblock/mtd_callbacks.h"
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a table for the test's own codec with every entry default and only PageId and region
// version chosen. A test that wants a remap sets both an entry and bad_blk_cnt, because
// translation ignores the entries while the count is 0.
Table table_with(uint32_t page_id, uint8_t region_ver = 1) {
  Table t;
  t.page_id = page_id;
  t.region = codec_region(region_ver);
  t.entries.assign(kSpares, Entry{});
  return t;
}

// A table record in memory, not registered, for geometry and translation.
struct Record {
  // Only the four fields that geometry and translation read are filled; the rest of the header and
  // every entry stay zero, so BegAddr is 0 and each entry starts out FREE. The storage is the
  // 32-byte header plus 4 bytes per entry, the same size the library computes.
  explicit Record(uint32_t block_size, uint32_t blocks, uint16_t remap)
      : bytes(32 + 4 * remap, 0), info(reinterpret_cast<NandBbmInfo*>(bytes.data())) {
    info->BlockSize = block_size;
    info->PageSize = 2048;
    info->Len = block_size * blocks;
    info->ReMapBlkCnt = remap;
  }
  // Must stay declared before info: members are initialised in declaration order, and info points
  // into this buffer. A copied Record would still point into the buffer of the one it was copied
  // from.
  std::vector<uint8_t> bytes;
  NandBbmInfo* info;
};

// The expected numbers follow 3 % of the blocks, rounded down and at least 5, with four of those
// blocks for the save region and the rest as spares. For 1024 blocks that is 30 reserved, so 26
// spares, the map region at block 994 and the save region at 1020. For 6 blocks, 3 % rounds to 0
// and the minimum of 5 leaves one logical block.
TEST(RegionGeometry, ThreePercentIsReservedAndTheSaveRegionIsTheLastFourBlocks) {
  struct Case {
    uint32_t block_size, blocks;
    uint16_t remap;
    uint32_t map_block, save_block;
  };
  const Case cases[] = {
      {0x20000, 1024, 26, 994, 1020},  // 128 MiB of 128 KiB blocks
      {kBlock, kRegionBlocks, 3, 227, 230},
      {kBlock, 200, 2, 194, 196},
      {kBlock, 199, 1, 194, 195},  // M = 5: one spare
      {kBlock, 6, 1, 1, 2},        // the smallest region: one logical block
  };
  for (const auto& c : cases) {
    // A base other than 0 shows that the result is an absolute address and not an offset into the
    // region.
    EXPECT_EQ(TNandBbm_GetSaveRegionBegAddrEx(0x100000, c.block_size * c.blocks, c.block_size),
              0x100000 + c.save_block * c.block_size)
        << c.blocks;
    Record r(c.block_size, c.blocks, c.remap);
    EXPECT_EQ(TNandBbm_GetMapRegionBegAddr(r.info), c.map_block * c.block_size) << c.blocks;
    EXPECT_EQ(TNandBbm_GetInfoTotalLen(r.info), 32u + 4 * c.remap);
  }
}

// Entry i stands for block 994 + i of this region, so the index of an entry alone decides where
// its logical block goes.
TEST(Translation, RemapEntriesRedirectWholeBlocksOnlyOnceSomethingWasRemapped) {
  Record r(0x20000, 1024, 26);  // MapRegion from block 994
  // Entry 2 sends logical block 7 to block 996, yet it has no effect until BadBlkCnt is raised
  // below.
  r.info->ReMapBlk[2] = {2, 1, 7};
  const uint32_t logical = 7 * 0x20000 + 0x800;
  EXPECT_EQ(TNandBbm_GetPhyAddr(r.info, logical), logical) << "BadBlkCnt 0: every address is itself";
  r.info->BadBlkCnt = 1;
  // Only the block number changes; the offset 0x800 inside the block is carried over.
  EXPECT_EQ(TNandBbm_GetPhyAddr(r.info, logical), 996u * 0x20000 + 0x800);
  // Block 8 has no entry, so it maps to itself even though the table is now searched.
  EXPECT_EQ(TNandBbm_GetPhyAddr(r.info, 8 * 0x20000), 8u * 0x20000);
  // A BAD entry that still names the block does not redirect it; a later
  // REMAP entry for it does.
  r.info->ReMapBlk[2].State = 1;
  EXPECT_EQ(TNandBbm_GetPhyAddr(r.info, logical), logical);
  // Entry 5 is block 994 + 5 = 999. The search has to pass the BAD entry 2, which names the same
  // logical block, and go on to this one.
  r.info->ReMapBlk[5] = {2, 1, 7};
  EXPECT_EQ(TNandBbm_GetPhyAddr(r.info, logical), 999u * 0x20000 + 0x800);
  EXPECT_STREQ(TNandBbm_GetStateStr(0), "FREE");
  EXPECT_STREQ(TNandBbm_GetStateStr(1), "BAD");
  EXPECT_STREQ(TNandBbm_GetStateStr(2), "REMAP");
  EXPECT_STREQ(TNandBbm_GetStateStr(7), "UNKNOWN");
}

class RemapTableTest : public RegionTest {
 protected:
  // Counts programs and erases together, so an equal value before and after a call means that the
  // call left the flash alone.
  long flash_changes() const { return flash.chip().programs() + flash.chip().erases(); }
};

// Each case changes one aspect of an otherwise good descriptor and expects the refusal to be the
// only line logged, with nothing registered afterwards.
TEST_F(RemapTableTest, RefusedDescriptorsSayWhy) {
  struct Case {
    const char* what;
    std::function<void(RegionInfo&)> change;
    const char* message;
  };
  // Where several limits could apply, the values isolate one. The block of three pages comes with
  // a length of exactly 300 such blocks, so only the power-of-two rule is broken. In the last case
  // the region starts at block 0x10000 and has 227 logical blocks, so its last one is 0x10000 +
  // 226 = 0x100e2, above the 16-bit limit.
  const Case cases[] = {
      {"5 blocks", [](RegionInfo& r) { r.Len = 5 * kBlock; },
       "Invaild Param,Id=0xb,Addr=0x0,BlockSize=0x2000,PageSize=0x800,FlashLen=0xa000,Min=6"},
      {"no page size", [](RegionInfo& r) { r.PageSize = 0; },
       "Invaild Param,Id=0xb,Addr=0x0,BlockSize=0x2000,PageSize=0x0,FlashLen=0x1d4000,Min=6"},
      {"page above the block", [](RegionInfo& r) { r.PageSize = 2 * kBlock; }, "Invaild Param,Id=0xb"},
      {"not whole blocks", [](RegionInfo& r) { r.Len += kPage; }, "Invaild Param,Id=0xb"},
      {"block not a power of two", [](RegionInfo& r) { r.BlockSize = 3 * kPage, r.Len = 300 * 3 * kPage; },
       "Invaild Param,Id=0xb"},
      {"past 4 GiB", [](RegionInfo& r) { r.BegAddr = 0xFFFF0000u; }, "Invaild Param,Id=0xb"},
      {"4096-byte pages", [](RegionInfo& r) { r.PageSize = 4096; }, "Invaild Param,PageSize=0x1000,TmpBufSize=0x800"},
      {"logical blocks beyond LBlk", [](RegionInfo& r) { r.BegAddr = 0x10000 * kBlock; },
       "Invaild Param,LBlk=0x100e2,MaxLBlk=0xffff"},
  };
  for (const auto& c : cases) {
    // A fresh descriptor for each case keeps one case's change from leaking into the next.
    RegionInfo r = region_info();
    c.change(r);
    EXPECT_EQ(add_region(r), 0) << c.what;
    EXPECT_THAT(lines_of(log), ElementsAre(::testing::StartsWith(c.message))) << c.what;
  }
  log = output_of([] { EXPECT_EQ(nandbbm_AddFlashRegion(nullptr), 0); });
  EXPECT_THAT(lines_of(log), ElementsAre(IsBbmLine("RegionInfo = NULL", "TNandBbm_AddFlashRegion")));
  EXPECT_EQ(table(), nullptr);
}

// Registration only reads: a table is first stored by an update, so a region without bad blocks
// costs no erase.
TEST_F(RemapTableTest, ABlankSaveRegionGivesAFreshTableAndWritesNothing) {
  long before = flash_changes();
  ASSERT_EQ(add_region(), 1);
  EXPECT_EQ(flash_changes(), before);
  NandBbmInfo* info = table();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->PageId, 0u);
  EXPECT_EQ(info->BadBlkCnt, 0u);
  EXPECT_EQ(info->ReMapBlkCnt, kSpares);
  EXPECT_EQ(info->Magic, 0xEE);
  for (uint32_t i = 0; i < kSpares; ++i) EXPECT_EQ(info->ReMapBlk[i].State, 0);
  EXPECT_THAT(lines_from(log, "Err"), IsEmpty());
  EXPECT_THAT(lines_from(log, "NandBbm:Init,Cmp"), IsEmpty()) << "blank copies are skipped silently";
  // The complete log in order, so an extra or missing line fails too. MAddr 0x1c6000 is block 227,
  // the first spare, and SAddr 0x1cc000 is block 230, the first stored copy.
  EXPECT_THAT(lines_of(log),
              ElementsAre(IsBbmLine("AddFlashRegion,Id=0xb,Addr=0x0,BlockSize=0x2000,PageSize=0x800,"
                                    "FlashLen=0x1d4000,ReMapBlkCnt=3",
                                    "TNandBbm_AddFlashRegion"),
                          IsBbmLine("NandBbm:Ver=1,PageId=0,ReMapBlkCnt=3,BadBlkCnt=0,", "TNandBbm_DumpInfo"),
                          IsBbmLine("NandBbm:FlashId=11,Ps=0x800,Bs=0x2000,Addr=0x0,MAddr=0x1c6000,SAddr=0x1cc000,"
                                    "Len=0x1d4000",
                                    "TNandBbm_DumpInfo"),
                          IsBbmLine("NandBbm:ReMapBlk[0],S=FREE,F=0x0", "TNandBbm_DumpInfo"),
                          IsBbmLine("NandBbm:ReMapBlk[1],S=FREE,F=0x0", "TNandBbm_DumpInfo"),
                          IsBbmLine("NandBbm:ReMapBlk[2],S=FREE,F=0x0", "TNandBbm_DumpInfo"),
                          ::testing::StartsWith("NandBbm:AddInfo,i=0,Info=0x")));
}

// The damaged copy claims the highest PageId, 5, so a choice made before the checks would pick it.
// The winner, 4, sits behind it in copy 2, so the scan must also carry on after a bad copy.
TEST_F(RemapTableTest, TheNewestValidCopyWinsAndDamagedOnesAreSkippedWithOneLineEach) {
  Table three = table_with(3), four = table_with(4), five = table_with(5);
  four.bad_blk_cnt = 1;
  four.entries[1] = {2, 1, 9};
  auto damaged_info = encode_table(five);
  // Entries start at byte 32 with 4 bytes each, so byte 35 is the last byte of entry 0 and the
  // header stays intact.
  damaged_info[35] ^= 0x40;  // an entry byte: InfoCheck no longer matches
  store_copy(0, encode_table(three));
  store_copy(1, damaged_info);
  store_copy(2, encode_table(four));
  ASSERT_EQ(add_region(), 1);
  NandBbmInfo* info = table();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->PageId, 4u);
  EXPECT_EQ(info->BadBlkCnt, 1u);
  EXPECT_EQ(info->ReMapBlk[1].LBlk, 9u);
  // 0x1ce000 is block 231, which is copy 1. The value after Check= is byte 1 of the stored record,
  // taken from the damaged bytes so that the test need not compute it.
  EXPECT_THAT(lines_from(log, "NandBbmErr"),
              ElementsAre(IsBbmLine("NandBbmErr:Init,Check Error,Addr=0x1ce000,Check=0x" +
                                        [&] {
                                          char hex[8];
                                          snprintf(hex, sizeof hex, "%x", damaged_info[1]);
                                          return std::string(hex);
                                        }(),
                                    "TNandBbm_AddFlashRegion")));
  // Copies 0 to 2 are compared, the damaged one included; copy 3 is blank and gives no line.
  EXPECT_EQ(lines_from(log, "NandBbm:Init,Cmp,Addr=").size(), 3u);
  // LA 0x12000 is logical block 9, and PA 0x1c8000 is block 228, the spare of entry 1.
  EXPECT_THAT(lines_from(log, "NandBbm:ReMapBlk[1]"),
              ElementsAre(IsBbmLine("NandBbm:ReMapBlk[1],S=REMAP,F=0x1,LA=0x12000,PA=0x1c8000", "TNandBbm_DumpInfo")));
}

TEST_F(RemapTableTest, OfCopiesWithEqualPageIdsTheFirstIsTakenAndAPageIdOfZeroNever) {
  // A table with PageId 0 was never written by an update: it is not taken,
  // whatever it says.
  Table zero = table_with(0);
  zero.bad_blk_cnt = 1;
  zero.entries[0] = {2, 1, 7};
  store_copy(0, encode_table(zero));
  ASSERT_EQ(add_region(), 1);
  EXPECT_EQ(table()->PageId, 0u);
  EXPECT_EQ(table()->ReMapBlk[0].State, 0) << "a fresh table";
  // Two copies with PageId 5 (say, one from an update a cut stopped): the
  // first one found stays.
  Table first = table_with(5), second = table_with(5);
  first.bad_blk_cnt = second.bad_blk_cnt = 1;
  first.entries[0] = {2, 1, 8};
  second.entries[0] = {2, 1, 9};
  store_copy(1, encode_table(first));
  store_copy(3, encode_table(second));
  // Dropping the registration makes the next add_region read the stored copies again. The PageId 0
  // table is still in copy 0, ahead of the two new ones, and must be passed over once more.
  output_of([] { nandbbm_Deinit(); });
  ASSERT_EQ(add_region(), 1);
  EXPECT_EQ(table()->PageId, 5u);
  EXPECT_EQ(table()->ReMapBlk[0].LBlk, 8u);
}

// The end of this region is 2^32, which does not fit in 32 bits, so a check on a 32-bit sum would
// see 0 and refuse a valid region.
TEST_F(RemapTableTest, ARegionEndingExactlyAt4GiBRegisters) {
  RegionInfo r = region_info();
  r.BlockSize = 0x20000;  // 16-bit LBlk numbers reach 4 GiB with 64 KiB blocks or more
  r.Len = 6 * r.BlockSize;
  // The subtraction is done in 64 bits and gives 0xFFF40000, which does fit.
  r.BegAddr = static_cast<uint32_t>((uint64_t{1} << 32) - r.Len);
  EXPECT_EQ(add_region(r), 1) << log;
  NandBbmInfo* info = nullptr;
  // Six blocks leave one logical block, so this asks for exactly the whole readable range.
  output_of([&] { info = TNandBbm_GetInfo(kFlashId, r.BegAddr, r.BlockSize); });
  ASSERT_NE(info, nullptr);
  // Four blocks of 0x20000 before 2^32 give 0xFFF80000.
  EXPECT_EQ(TNandBbm_GetSaveRegionBegAddr(info), 0xFFF80000u);
}

// The damaged copies stand before, after and on both sides of the good one, so neither a
// first-found nor a last-found choice passes every order.
TEST_F(RemapTableTest, ADamagedNewestCopyNeverReplacesAnOlderValidOneWhateverTheOrder) {
  Table old_one = table_with(7), newer = table_with(8);
  auto bad_head = encode_table(newer);
  bad_head[4] ^= 0x01;  // PageId 9 claimed, HeadCheck wrong
  auto bad_info = encode_table(newer);
  bad_info[31] ^= 0x02;  // ReMapBlkCnt high byte: both checks fail
  auto good = encode_table(old_one);
  const std::vector<std::vector<std::vector<uint8_t>>> orders = {
      {bad_head, good, {}, {}}, {good, {}, {}, bad_info}, {{}, bad_info, good, bad_head}};
  for (const auto& order : orders) {
    for (uint32_t k = 0; k < 4; ++k) {
      // Each order starts from erased copies, since programming over the previous order's bytes
      // would mix the two. An empty entry leaves its copy blank.
      output_of([&] { Mtd_Erase(kRawMtd, (kSaveBlock + k) * kBlock, kBlock); });
      if (!order[k].empty()) store_copy(k, order[k]);
    }
    output_of([] { nandbbm_Deinit(); });
    ASSERT_EQ(add_region(), 1);
    EXPECT_EQ(table()->PageId, 7u);
  }
}

// The copies are intact, with PageIds 10 to 13, but a table counts only for the region version it
// was stored under. Raising the version is therefore enough to discard old remaps.
TEST_F(RemapTableTest, AChangedRegionVersionMakesEveryCopyForeignAndStartsFresh) {
  for (uint32_t k = 0; k < 4; ++k) store_copy(k, encode_table(table_with(10 + k, 1)));
  ASSERT_EQ(add_region(region_info(2)), 1);
  EXPECT_EQ(table()->PageId, 0u);
  auto errors = lines_from(log, "NandBbmErr");
  ASSERT_EQ(errors.size(), 4u);
  // Ver=1-2 names the stored version first and then the requested one; the four lines run from
  // copy 0 at 0x1cc000 to copy 3 at 0x1d2000.
  EXPECT_THAT(errors[0], IsBbmLine("NandBbmErr:Init,Cmp Error,Addr=0x1cc000,Ver=1-2", "TNandBbm_AddFlashRegion"));
  EXPECT_THAT(errors[3], IsBbmLine("NandBbmErr:Init,Cmp Error,Addr=0x1d2000,Ver=1-2", "TNandBbm_AddFlashRegion"));
  // The version probe reads them without registering.
  output_of([] { nandbbm_Deinit(); });
  int version = 0;
  // The registration above wrote nothing, so the version 1 copies are still there to be found. 512
  // is passed on purpose where the stored tables say 2048.
  log = output_of([&] { version = nandbbm_GetFlashRegionVer(kFlashId, 0, kRegionBlocks * kBlock, kBlock, 512); });
  EXPECT_EQ(version, 1) << "the page size is not compared";
  EXPECT_EQ(lines_from(log, "NandBbm:Init,Cmp,Addr=").size(), 4u);
}

// Every copy carries a different region version, so the returned number tells which copy was
// chosen.
TEST_F(RemapTableTest, TheVersionProbeFindsTheNewestValidCopyOr255) {
  int version = 0;
  log = output_of([&] { version = nandbbm_GetFlashRegionVer(kFlashId, 0, kRegionBlocks * kBlock, kBlock, kPage); });
  EXPECT_EQ(version, 255);
  EXPECT_EQ(log, "");
  store_copy(0, encode_table(table_with(2, 3)));
  auto damaged = encode_table(table_with(5, 4));
  // Byte 40 is the first byte of entry 2, so this copy fails its check although its PageId 5 beats
  // that of copy 2.
  damaged[40] ^= 1;
  store_copy(1, damaged);
  store_copy(2, encode_table(table_with(4, 6)));
  // The highest PageId of all, 9, in a table that is valid but describes a region one block
  // shorter: 0x1d2000 instead of 0x1d4000. It must lose to PageId 4 in copy 2, which holds version
  // 6.
  Table foreign = table_with(9, 7);
  foreign.region.len -= kBlock;
  store_copy(3, encode_table(foreign));
  log = output_of([&] { version = nandbbm_GetFlashRegionVer(kFlashId, 0, kRegionBlocks * kBlock, kBlock, kPage); });
  EXPECT_EQ(version, 6);
  EXPECT_EQ(lines_from(log, "NandBbmErr:Init,Check Error").size(), 1u);
  EXPECT_THAT(lines_from(log, "NandBbmErr:GetFlashRegionVer,Cmp Error"),
              ElementsAre(IsBbmLine("NandBbmErr:GetFlashRegionVer,Cmp Error,b-0-1d4000-2000|b-0-1d2000-2000-7",
                                    "TNandBbm_GetFlashRegionVer")));
  // A length or a block size of 0 gives no save region to look at, so the probe answers 255 after
  // one line and reads no copy.
  for (auto [len, block] : {std::pair{0u, kBlock}, std::pair{kBlock * 10, 0u}}) {
    log = output_of([&] { version = nandbbm_GetFlashRegionVer(kFlashId, 0, len, block, kPage); });
    EXPECT_EQ(version, 255);
    EXPECT_THAT(lines_of(log), ElementsAre(::testing::StartsWith("Invaild Param,BegAddr=0x0,Len=")));
  }
}

// The second region starts right behind the first. The next attempt fails only at the AddInfo
// step, when its table already exists, so the test also checks that this table is freed.
TEST_F(RemapTableTest, AThirdRegionIsRefusedAndReleased) {
  ASSERT_EQ(add_region(), 1);
  RegionInfo second = region_info();
  second.BegAddr = kRegionBlocks * kBlock;
  second.Len = 10 * kBlock;
  ASSERT_EQ(add_region(second), 1);
  EXPECT_THAT(lines_from(log, "NandBbm:AddInfo"), ElementsAre(::testing::StartsWith("NandBbm:AddInfo,i=1,")));
  // Taken after two successful adds, so that the refused one must bring the count back to exactly
  // this.
  size_t allocations = board->live_allocations();
  EXPECT_EQ(add_region(second), 0);
  EXPECT_THAT(lines_from(log, "NandBbm:AddInfo"), ElementsAre(::testing::StartsWith("NandBbm:AddInfo Error,Info=0x")));
  EXPECT_EQ(board->live_allocations(), allocations) << "the refused table is not kept";
  log = output_of([] { TNandBbm_DumpAll(); });
  EXPECT_EQ(lines_from(log, "NandBbm:Ver=").size(), 2u);
}

// A range is found only if it lies wholly in front of a region's map region; a single byte beyond
// refuses the whole request.
TEST_F(RemapTableTest, LookupsStopExactlyAtTheMapRegion) {
  ASSERT_EQ(add_region(), 1);
  RegionInfo second = region_info();
  second.BegAddr = kRegionBlocks * kBlock;
  second.Len = 10 * kBlock;  // logical blocks 234-238
  ASSERT_EQ(add_region(second), 1);
  struct Case {
    int id;
    uint32_t addr, len;
    bool found;
  };
  // The pairs differ by one byte around each limit. The second region has 10 blocks and reserves
  // the minimum of 5, so 5 * kBlock from its start is the longest range found. In the last case
  // 0xFFFFFF00 + 0x200 would wrap to 0x100, inside the first region, if it were summed in 32 bits.
  const Case cases[] = {
      {kFlashId, 0, kMapStart, true},
      {kFlashId, kMapStart - 1, 1, true},
      {kFlashId, kMapStart - 1, 2, false},
      {kFlashId, kMapStart, 1, false},
      {kFlashId, (kSaveBlock + 1) * kBlock, 16, false},
      {kFlashId + 256, 0, 1, true},  // the id is compared as 8 bits
      {3, 0, 1, false},
      {kFlashId, kRegionBlocks * kBlock, 5 * kBlock, true},
      {kFlashId, kRegionBlocks * kBlock, 5 * kBlock + 1, false},
      {kFlashId, 0xFFFFFF00u, 0x200, false},  // no wrap round to the start
  };
  for (const auto& c : cases) {
    NandBbmInfo* info = nullptr;
    log = output_of([&] { info = TNandBbm_GetInfo(c.id, c.addr, c.len); });
    EXPECT_EQ(info != nullptr, c.found) << std::hex << c.addr << "+" << c.len;
    if (!c.found) {
      EXPECT_THAT(lines_of(log), ElementsAre(::testing::StartsWith("NandBbm:GetInfo Error,Id=0x")));
    }
  }
  uint32_t real = 0;
  // At this address exactly 256 bytes remain before the map region. One byte further on only 255
  // remain, and the answer is 0 with an error line instead of 255.
  log = output_of([&] { real = nandbbm_GetFlashRegionRealLen(kFlashId, kMapStart - 256); });
  EXPECT_EQ(real, 256u);
  log = output_of([&] { real = nandbbm_GetFlashRegionRealLen(kFlashId, kMapStart - 255); });
  EXPECT_EQ(real, 0u);
  EXPECT_THAT(lines_from(log, "NandBbmErr"),
              ElementsAre(IsBbmLine("NandBbmErr:GetFlashRegionRealLen Error,Invaild Param,Id=11,Addr=0x1c5f01",
                                    "TNandBbm_GetFlashRegionRealLen")));
}

// One sequence of updates on the same table: all copies writable, then only copy 3, then none, and
// last a new registration that has to find what was really stored.
TEST_F(RemapTableTest, UpdatesRaisePageIdByOneAndWriteFourPaddedCopies) {
  ASSERT_EQ(add_region(), 1);
  NandBbmInfo* info = table();
  info->ReMapBlk[0] = {2, 4, 12};
  info->BadBlkCnt = 1;
  log = output_of([&] { EXPECT_EQ(TNandBbm_Update(info), 1); });
  EXPECT_THAT(lines_from(log, "NandBbm:Update"), ElementsAre(IsBbmLine("NandBbm:Update,Id=1,BadBlkNum=1",
                                                                       "TNandBbm_Update")));
  Table expected = table_with(1);
  expected.bad_blk_cnt = 1;
  expected.entries[0] = {2, 4, 12};
  for (uint32_t k = 0; k < 4; ++k) {
    auto copy = decoded_copy(k);
    ASSERT_TRUE(copy) << k;
    EXPECT_EQ(copy->page_id, 1u);
    EXPECT_EQ(copy->entries, expected.entries);
    // The table takes 32 + 4 * 3 = 44 bytes, so padding starts at byte 44.
    auto page = stored_copy(k);
    EXPECT_TRUE(std::all_of(page.begin() + 44, page.end(), [](uint8_t b) { return b == 0xFF; }))
        << "padded with 0xFF to one page";
    EXPECT_TRUE(flash.chip().page_erased(chip_page((kSaveBlock + k) * kBlock + kPage))) << "one page only";
  }
  EXPECT_EQ(board->live_allocations(), 3u) << "the update buffer is released";

  // Only copy 3 can be written: still a success.
  for (uint32_t k = 0; k < 3; ++k) flash.chip().fail_erases(chip_block((kSaveBlock + k) * kBlock));
  log = output_of([&] { EXPECT_EQ(TNandBbm_Update(info), 1); });
  EXPECT_EQ(info->PageId, 2u);
  EXPECT_EQ(lines_from(log, "NandBbmErr:WriteInfo,Erase Error").size(), 3u);
  EXPECT_EQ(decoded_copy(3)->page_id, 2u);
  flash.chip().fail_erases(chip_block((kSaveBlock + 3) * kBlock));
  log = output_of([&] { EXPECT_EQ(TNandBbm_Update(info), 0); });
  // Memory and flash now differ: PageId 3 was never stored, and the newest stored table is still
  // number 2.
  EXPECT_EQ(info->PageId, 3u) << "the table in memory moves on";
  EXPECT_THAT(lines_from(log, "NandBbmErr:Update"), ElementsAre(IsBbmLine("NandBbmErr:Update", "TNandBbm_Update")));

  // A new registration finds the newest copy the updates left.
  for (uint32_t k = 0; k < 4; ++k) flash.chip().fail_erases(chip_block((kSaveBlock + k) * kBlock), 0);
  output_of([] { nandbbm_Deinit(); });
  ASSERT_EQ(add_region(), 1);
  // The new registration gets PageId 2 from copy 3, not the 3 that existed only in memory.
  EXPECT_EQ(table()->PageId, 2u);
  EXPECT_EQ(table()->ReMapBlk[0].LBlk, 12u);
}

// Writing the holders last means that a cut during the earlier copies leaves the newest old table
// in place. Within each of the two groups the copies go in ascending order.
TEST_F(RemapTableTest, UpdatesWriteTheCopiesHoldingTheNewestStoredTableLast) {
  // After an earlier cut the newest table may live in few copies; they are
  // rewritten only once every other copy holds the new table.
  const std::vector<uint8_t> erased(kPage, 0xFF);
  auto torn = encode_table(table_with(4));
  torn[40] ^= 0x01;  // an entry byte: InfoCheck no longer matches
  struct Case {
    const char* stored;
    std::vector<std::vector<uint8_t>> copies;
    std::vector<uint32_t> order;
  };
  // Only a copy that passes the checks for this region counts as a holder. The damaged copy 3
  // claims the newest PageId, 4, but is written early, with copy 0. The foreign tables with
  // PageIds 6 and 7 also go before copy 2, whose 5 is the highest valid one.
  const Case cases[] = {
      {"one table everywhere", {encode_table(table_with(3)), encode_table(table_with(3)), encode_table(table_with(3)),
                                encode_table(table_with(3))}, {0, 1, 2, 3}},
      {"the newest in copy 0 only, copy 1 erased",
       {encode_table(table_with(4)), erased, encode_table(table_with(3)), encode_table(table_with(3))}, {1, 2, 3, 0}},
      {"the newest in copies 1 and 2, copy 3 damaged",
       {encode_table(table_with(3)), encode_table(table_with(4)), encode_table(table_with(4)), torn}, {0, 3, 1, 2}},
      {"the only valid table in copy 2, the others foreign",
       {encode_table(table_with(6, 2)), encode_table(table_with(7, 2)), encode_table(table_with(5)), erased},
       {0, 1, 3, 2}},
      {"no table", {erased, erased, erased, erased}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    for (uint32_t k = 0; k < 4; ++k) {
      output_of([&] { CNandBbm_FlashEraseRegion(kFlashId, (kSaveBlock + k) * kBlock, kBlock); });
      // The erased page is only a marker here: the erase above already leaves that state, so
      // nothing is stored.
      if (c.copies[k] != erased) store_copy(k, c.copies[k]);
    }
    output_of([] { nandbbm_Deinit(); });
    ASSERT_EQ(add_region(), 1);
    NandBbmInfo* info = table();
    // Read before the update raises it. With no stored table it is 0, and every copy then holds 1.
    const uint32_t page_id = info->PageId;
    std::vector<uint32_t> order;
    {
      // The log lives only in this block, so it records the update and not the erases that
      // prepared the copies.
      CallLog calls;
      log = output_of([&] { EXPECT_EQ(TNandBbm_Update(info), 1); });
      for (const std::string& call : calls.calls) {
        // Turns an erase address back into a copy number: 0x1d0000 / 0x2000 = 232, minus 230 gives
        // copy 2.
        if (call.rfind("erase ", 0) == 0) order.push_back(std::stoul(call.substr(6), nullptr, 16) / kBlock - kSaveBlock);
      }
    }
    EXPECT_EQ(order, c.order);
    for (uint32_t k = 0; k < 4; ++k) {
      auto copy = decoded_copy(k);
      ASSERT_TRUE(copy) << k;
      EXPECT_EQ(copy->page_id, page_id + 1) << k;
    }
  }
}

// An update may give up the last holder of the old table only once another copy holds the new one.
// A program that reports failure is judged by what can be read back.
TEST_F(RemapTableTest, TheLastCopyHoldingTheNewestTableIsNeverErasedAndFailedCopiesAreReadBack) {
  const std::vector<uint8_t> erased(kPage, 0xFF);
  const auto five = encode_table(table_with(5));
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> copies;
    std::vector<uint32_t> failing;  // copies whose programs fail
    sim::FaultEffect effect;        // what a failing program did first
    int result;
    std::vector<uint32_t> erased_copies;
    std::vector<uint32_t> page_ids;  // what each copy holds then (0: no valid table)
  };
  // In the second case copies 0 and 3 fail first, then copy 1 is erased and fails as well; copy 2
  // is now the last holder of PageId 5 and is left alone, so the update returns 0. In the third
  // case the data is there despite the reported failures, so every copy is rewritten and the
  // update returns 1.
  const Case cases[] = {
      {"the only holder, the others failing",
       {erased, erased, five, erased}, {0, 1, 3}, sim::FaultEffect::kUntouched, 0, {0, 1, 3}, {0, 0, 5, 0}},
      {"two holders, the others failing: the second holder stays",
       {erased, five, five, erased}, {0, 1, 2, 3}, sim::FaultEffect::kUntouched, 0, {0, 3, 1}, {0, 0, 5, 0}},
      {"every program reports failure after doing its work",
       {five, five, five, five}, {0, 1, 2, 3}, sim::FaultEffect::kDone, 1, {0, 1, 2, 3}, {6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t k = 0; k < 4; ++k) {
      // Clears the faults of the previous case first, since store_copy has to program these same
      // blocks.
      flash.chip().fail_programs(chip_block((kSaveBlock + k) * kBlock), 0);
      output_of([&] { CNandBbm_FlashEraseRegion(kFlashId, (kSaveBlock + k) * kBlock, kBlock); });
      if (c.copies[k] != erased) store_copy(k, c.copies[k]);
    }
    output_of([] { nandbbm_Deinit(); });
    ASSERT_EQ(add_region(), 1);
    ASSERT_EQ(table()->PageId, 5u);
    // The faults are set only after registration has loaded PageId 5, so they strike nothing but
    // the update.
    for (uint32_t k : c.failing) {
      flash.chip().fail_programs(chip_block((kSaveBlock + k) * kBlock), sim::NandChip::kAlways, c.effect);
    }
    std::vector<uint32_t> erased_copies;
    NandBbmInfo* info = table();
    {
      CallLog calls;
      log = output_of([&] { EXPECT_EQ(TNandBbm_Update(info), c.result); });
      for (const std::string& call : calls.calls) {
        // This runs for every logged call and not just for erases, so each call needs a hex
        // address after its first space: std::stoul throws when it finds no number.
        const uint32_t k = std::stoul(call.substr(call.find(' ') + 1), nullptr, 16) / kBlock - kSaveBlock;
        // Repeated erases of one copy in a row, as a retry makes them, count once; the expected
        // list is about which copies are touched and in what order.
        if (call.rfind("erase ", 0) == 0 && (erased_copies.empty() || erased_copies.back() != k)) {
          erased_copies.push_back(k);
        }
      }
    }
    EXPECT_EQ(erased_copies, c.erased_copies);
    EXPECT_EQ(lines_from(log, "NandBbmErr:Update").size(), c.result ? 0u : 1u);
    EXPECT_EQ(info->PageId, 6u) << "raised, whatever the result";
    for (uint32_t k = 0; k < 4; ++k) {
      auto copy = decoded_copy(k);
      // A copy without a valid table counts as 0, which covers both an erased block and one whose
      // program left nothing behind.
      EXPECT_EQ(copy ? copy->page_id : 0u, c.page_ids[k]) << "copy " << k;
    }
  }
  for (uint32_t k = 0; k < 4; ++k) flash.chip().fail_programs(chip_block((kSaveBlock + k) * kBlock), 0);
}

// The other tests' table of 44 bytes fits in one page, so a write or a load that stops after the
// first page would go unnoticed there. This test sets up its own board because it needs a
// different flash geometry.
TEST(RemapTableOnSmallPages, ATableLongerThanOnePageIsStoredWhole) {
  // 512-byte pages, 4 to a block, and a region of 4300 blocks: 125 spares,
  // a table of 532 bytes, stored on two pages of each copy.
  constexpr uint32_t kSmallPage = 512, kSmallBlock = 4 * kSmallPage, kBlocks = 4300;
  sim::ScopedBoard board;
  sim::NandFlash flash(*board, sim::NandGeometry{.page_size = kSmallPage, .pages_per_block = 4,
                                                 .block_count = kBlocks, .subpage_size = kSmallPage});
  flash.add_partition(kRawMtd, "raw", 0, kBlocks);
  ASSERT_EQ(Mtd_Open("raw"), kRawMtd);
  output_of([] { nandbbm_Init(); });
  ASSERT_EQ(nandbbm_RegisterCallBack(&bbm::mtd_callbacks()), 1);
  const RegionInfo r{kFlashId, 1, {0, 0}, kSmallBlock, kSmallPage, 0, kBlocks * kSmallBlock};
  // Registers the region and returns its table, or null if registration fails. It is called again
  // after nandbbm_Deinit, because the earlier pointer belongs to the registration that was
  // dropped.
  const auto registered = [&] {
    const NandBbmInfo* info = nullptr;
    output_of([&] {
      if (nandbbm_AddFlashRegion(&r)) info = TNandBbm_GetInfo(kFlashId, 0, 1);
    });
    return info;
  };
  const NandBbmInfo* info = registered();
  ASSERT_NE(info, nullptr);
  // 3 % of 4300 is 129 blocks; less the four stored copies that leaves 125 spares, and 32 + 4 *
  // 125 = 532 bytes, 20 more than a page.
  ASSERT_EQ(TNandBbm_GetInfoTotalLen(info), 532u);
  // Logical block 5 moves onto the first spare: the first table update.
  flash.chip().fail_programs(5);
  const auto data = pattern(kSmallPage, 1);
  uint32_t written = 0;
  output_of([&] { written = nandbbm_FlashWriteData(kFlashId, 5 * kSmallBlock, data.data(), kSmallPage); });
  ASSERT_EQ(written, kSmallPage);
  // Every copy holds the whole table, as the tests' own codec reads it.
  for (uint32_t k = 0; k < 4; ++k) {
    std::vector<uint8_t> copy;
    for (uint32_t page = 0; page < 2; ++page) {
      // The copies are the last four blocks. Copy 0 is block 4296, so its two pages are 17184 and
      // 17185.
      auto bytes = flash.chip().page_data((kBlocks - 4 + k) * 4 + page);
      copy.insert(copy.end(), bytes.begin(), bytes.end());
    }
    auto decoded = decode_table(copy);
    ASSERT_TRUE(decoded) << "copy " << k;
    EXPECT_EQ(decoded->page_id, 1u);
    // The entries past the first page too (lost, they would read 0xFF: an
    // even number of bytes, which the XOR check does not see).
    std::vector<Entry> expected(125);
    expected[0] = {2, 1, 5};
    EXPECT_EQ(decoded->entries, expected) << "copy " << k;
  }
  // And a new registration takes it.
  output_of([] { nandbbm_Deinit(); });
  info = registered();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->PageId, 1u);
  EXPECT_EQ(info->ReMapBlk[0].LBlk, 5u);
  // The first page holds the header and entries 0 to 119, as (512 - 32) / 4 = 120. Entry 124 is
  // the last one on the second page; had that page not been stored or loaded, its state would not
  // come back as 0.
  EXPECT_EQ(info->ReMapBlk[124].State, 0) << "FREE";
  output_of([] {
    nandbbm_Deinit();
    Mtd_Close(kRawMtd);
  });
  // After Deinit and Close nothing may remain open or allocated, including the tables of both
  // registrations and the buffers of the two-page update.
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
}

}  // namespace
}  // namespace kqhal::bbm_test
