// Managed reads: pieces split at block boundaries and translated one by one,
// the logical part's exact end, failures, and spare reads at the translated
// address.
#include "badblock/mtd_callbacks.h"
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

using ::testing::ElementsAre;

// How many more reads the flash delivers, for a callback table whose reads stop.
int g_reads_delivered = 0;

class ManagedReadTest : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    ASSERT_EQ(add_region(), 1);
  }
  // Logical block `lblk` stands on spare `index` (in memory only).
  void remap(uint32_t lblk, uint32_t index) {
    NandBbmInfo* info = table();
    info->ReMapBlk[index] = {2, 1, static_cast<uint16_t>(lblk)};
    ++info->BadBlkCnt;
  }
  static uint32_t spare_addr(uint32_t index) { return kMapStart + index * kBlock; }
};

TEST_F(ManagedReadTest, AReadAcrossABlockBoundaryIsTwoPiecesTranslatedEachOnItsOwn) {
  auto tail0 = pattern(kPage, 1), head1 = pattern(kPage, 2), on_spare = pattern(kPage, 3);
  preset(kBlock - kPage, tail0);
  preset(kBlock, head1);
  preset(spare_addr(1), on_spare);
  remap(1, 1);
  std::vector<uint8_t> buf(0x1000);
  long reads = board->count("/dev/mtd15", "pread");
  std::string out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, kBlock - 0x800, buf.data(), 0x1000), 0x1000u); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 0x800, tail0.begin()));
  EXPECT_TRUE(std::equal(buf.begin() + 0x800, buf.end(), on_spare.begin())) << "block 1 is read from its spare";
  EXPECT_EQ(board->count("/dev/mtd15", "pread"), reads + 2);

  // A long unaligned read: a first piece to the block end, whole blocks,
  // and a last short piece.
  std::vector<uint8_t> longer(3 * kBlock);
  out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, 100, longer.data(), 3 * kBlock), 3 * kBlock); });
  EXPECT_EQ(longer[kBlock - 100], on_spare[0]);
  EXPECT_EQ(longer[kBlock - 101], tail0[kPage - 1]);
}

TEST_F(ManagedReadTest, ReadsEndAtTheMapRegionAndRefuseWhatIsNotThere) {
  std::vector<uint8_t> buf(2 * kPage);
  std::string out;
  out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, kMapStart - kPage, buf.data(), kPage), kPage); });
  EXPECT_EQ(out, "");
  out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, kMapStart - kPage, buf.data(), kPage + 1), 0u); });
  EXPECT_EQ(lines_from(out, "NandBbmErr").size(), 1u);
  EXPECT_NE(out.find("NandBbm:GetInfo Error,Id=0xb,Addr=0x1c5800,Len=0x801"), std::string::npos);
  struct Case {
    uint32_t addr, len;
    void* buf;
  };
  const Case cases[] = {{0, 0, buf.data()}, {0, 16, nullptr}, {kMapStart, 16, buf.data()}};
  for (const auto& c : cases) {
    out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, c.addr, c.buf, c.len), 0u); });
    EXPECT_EQ(lines_from(out, "NandBbmErr:Read Error,Invaild Param,Id=11,Addr=").size(), 1u) << c.addr;
    out = output_of([&] { EXPECT_EQ(nandbbm_ReadSpareData(kFlashId, c.addr, c.buf, c.len), 0u); });
    EXPECT_EQ(lines_from(out, "NandBbmErr:Read Error,Invaild Param,Id=11,Addr=").size(), 1u) << c.addr;
  }
  // A piece the flash cannot deliver whole fails the read; nothing is
  // retried. The flash delivers some pages and then nothing: the piece is
  // short, so the read fails with the piece's address and what was still
  // outstanding (the piece and any after it).
  NandBbmCallBack table = bbm::mtd_callbacks();
  table.read = [](int id, uint32_t addr, void* to, uint32_t n) -> uint32_t {
    return g_reads_delivered-- > 0 ? bbm::mtd_callbacks().read(id, addr, to, n) : 0;
  };
  nandbbm_RegisterCallBack(&table);
  struct Short {
    const char* what;
    uint32_t addr, len;
    int delivered;
    const char* len_field;
  };
  const Short shorts[] = {
      {"a two-page piece delivering one page", kBlock, 2 * kPage, 1, ",Len=0x1000 "},
      {"the middle one of three pieces, after the first", kBlock - kPage, kPage + kBlock + kPage, 2, ",Len=0x2800 "},
  };
  std::vector<uint8_t> big(kPage + kBlock + kPage);
  for (const Short& c : shorts) {
    g_reads_delivered = c.delivered;
    out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, c.addr, big.data(), c.len), 0u); });
    EXPECT_THAT(lines_from(out, "NandBbmErr"),
                ElementsAre(::testing::AllOf(::testing::StartsWith("NandBbmErr:Read Error,Id=11,Addr=0x2000,Buf=0x"),
                                             ::testing::HasSubstr(std::string(c.len_field) +
                                                                  "Func=TNandBbm_FlashReadData line="))))
        << c.what;
  }
  nandbbm_RegisterCallBack(&bbm::mtd_callbacks());

  // Or it delivers nothing at all.
  flash.chip().power_cut_after(1);
  output_of([] { Mtd_Erase(kRawMtd, 0, kBlock); });
  out = output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, kBlock + 0x100, buf.data(), 0x100), 0u); });
  EXPECT_THAT(lines_from(out, "NandBbmErr"),
              ElementsAre(::testing::AllOf(::testing::StartsWith("NandBbmErr:Read Error,Id=11,Addr=0x2100,Buf=0x"),
                                           ::testing::HasSubstr(",Len=0x100 Func=TNandBbm_FlashReadData line="))));
  flash.reboot();
}

TEST_F(ManagedReadTest, SpareReadsGoToTheCorrespondingPageOfTheSpareBlock) {
  auto spare_on_logical = pattern(16, 4), spare_on_spare = pattern(16, 5);
  preset(5 * kBlock + 2 * kPage, pattern(kPage, 6), spare_on_logical);
  preset(spare_addr(0) + 2 * kPage, pattern(kPage, 7), spare_on_spare);
  uint8_t got[64];
  std::string out = output_of([&] { EXPECT_EQ(nandbbm_ReadSpareData(kFlashId, 5 * kBlock + 2 * kPage + 10, got, 64), 64u); });
  EXPECT_TRUE(std::equal(spare_on_logical.begin(), spare_on_logical.end(), got));
  remap(5, 0);
  out = output_of([&] { EXPECT_EQ(nandbbm_ReadSpareData(kFlashId, 5 * kBlock + 2 * kPage + 10, got, 64), 64u); });
  EXPECT_TRUE(std::equal(spare_on_spare.begin(), spare_on_spare.end(), got));
}

}  // namespace
}  // namespace kqhal::bbm_test
