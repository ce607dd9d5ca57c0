// NAND handles on the simulated flash: the spin lock, opening and closing,
// geometry, and the data calls' argument checks and dispatch to the MTD
// layer.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>

#include "kqhal_nand.h"
#include "nandbbm.h"
#include "badblock/mtd_callbacks.h"
#include "badblock/table_codec.h"
#include "mtd/mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

// A "[LOG]" line of the kqhal_nand unit.
bool nand_line(const std::string& line, const std::string& level, const std::string& message, const std::string& func) {
  return is_unit_log_line(line, "kqhal_nand", level, message, func);
}

class NandHandleTest : public MtdTest {
 protected:
  void TearDown() override {
    if (h) output_of([&] { kqhal_NandClose(&h); });
    MtdTest::TearDown();
  }
  NandHandle* open(const char* name, int bbm = 0) {
    NandHandle* opened = nullptr;
    log = output_of([&] { opened = kqhal_NandOpen(name, bbm); });
    return opened;
  }
  std::string log;
  NandHandle* h = nullptr;
};

TEST(SpinLock, NullIsIgnoredAndAFreeLockUnlocksAtOnce) {
  EXPECT_EQ(kqhal_InitLock(nullptr), nullptr);
  EXPECT_EQ(kqhal_Lock(nullptr), nullptr);
  EXPECT_EQ(kqhal_UnLock(nullptr), nullptr);
  int32_t word = 7;
  EXPECT_EQ(kqhal_InitLock(&word), &word);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(kqhal_UnLock(&word), &word);  // nobody holds it: no hang
  EXPECT_EQ(word, 0);
  EXPECT_EQ(kqhal_Lock(&word), &word);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(kqhal_UnLock(&word), &word);
  EXPECT_EQ(word, 0);
}

TEST_F(NandHandleTest, PlainHandleReportsThePartitionAndItsPlace) {
  h = open("sys.info");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(nand_line(lines_of(log)[0], "INFO", "NandOpen:Dev=sys.info,UseBbm=0", "kqhal_NandOpen"));
  EXPECT_TRUE(nand_line(lines_of(log)[1], "INFO",
                          "NandOpen:DevId=3,Bs=131072,Ws=2048,Ss=64,Size=0x100000-0x100000", "kqhal_NandOpen"));
  EXPECT_TRUE(nand_line(lines_of(log)[2], "INFO", "NandOpen:Finish,Hdl=0x" + hex(h), "kqhal_NandOpen"));
  NandInfo info{};
  EXPECT_EQ(kqhal_NandGetInfo(h, &info), 1);
  EXPECT_EQ(info.Size, 8 * kBlock);
  EXPECT_EQ(info.BlockSize, kBlock);
  EXPECT_EQ(info.PageSize, kPage);
  EXPECT_EQ(info.SpareSize, kSpare);
  EXPECT_EQ(info.StartAddr, 0u);
  uint32_t abs = 0;
  EXPECT_EQ(output_of([&] { EXPECT_EQ(kqhal_NandGetAbsOffset(h, &abs), 1); }), "");
  EXPECT_EQ(abs, kSysInfoFirstBlock * kBlock);
}

// Manager state a failed managed open must clear: a region registered on
// "raw" as an earlier user of the manager left it.
void leave_manager_state() {
  ASSERT_EQ(Mtd_Open("raw"), 15);
  output_of([] {
    nandbbm_Init();
    nandbbm_RegisterCallBack(&bbm::mtd_callbacks());
    RegionInfo region{};
    region.FlashId = 11;
    region.RegionVer = 1;
    region.BlockSize = kBlock;
    region.PageSize = kPage;
    region.Len = 52 * kBlock;
    nandbbm_AddFlashRegion(&region);
  });
  ASSERT_EQ(Mtd_Close(15), 1);
  ASSERT_NE(nandbbm_GetFlashRegionRealLen(11, 0), 0u);
}

TEST_F(NandHandleTest, OpenFailuresLeaveNoHandleAndNoPartition) {
  struct Case {
    const char* name;
    int bbm;
    const char* message;
  } cases[] = {
      {"", 0, "NandOpen:Invaild Param"},
      {nullptr, 0, "NandOpen:Invaild Param"},
      {"nosuch", 0, "NandOpen:Mtd Open Err"},
      // With management asked for and no managed handle open, a failed open
      // leaves no manager state either.
      {nullptr, 1, "NandOpen:Invaild Param"},
      {"nosuch", 1, "NandOpen:Mtd Open Err"},
      {"sys.info", 1, "NandOpen:Nandbbm, Part sys.info Not Support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " bbm " + std::to_string(c.bbm));
    if (c.bbm) leave_manager_state();
    EXPECT_EQ(open(c.name, c.bbm), nullptr);
    auto lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(nand_line(lines.back(), "ERR", c.message, "kqhal_NandOpen")) << lines.back();
    for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);
    EXPECT_EQ(board->live_allocations(), 0u);
    output_of([] { EXPECT_EQ(nandbbm_GetFlashRegionRealLen(11, 0), 0u) << "no region left"; });
  }
}

TEST_F(NandHandleTest, CloseClearsTheVariableAndASecondCloseIsRefused) {
  h = open("raw");
  ASSERT_NE(h, nullptr);
  std::string out = output_of([&] { EXPECT_EQ(kqhal_NandClose(&h), 1); });
  // The handle is freed: a variable the close left set must never be closed
  // again (its lock word is whatever the heap holds now, and taking it may
  // spin for ever), neither below nor by TearDown.
  NandHandle* left = std::exchange(h, nullptr);
  ASSERT_EQ(left, nullptr) << "the close left the caller's variable set";
  EXPECT_TRUE(nand_line(lines_of(out)[0], "INFO", "NandClose", "kqhal_NandClose"));
  out = output_of([&] { EXPECT_EQ(kqhal_NandClose(&h), 0); });
  EXPECT_TRUE(nand_line(lines_of(out)[1], "ERR", "NandGetInfo:Invaild Param,*Hdl=0x0", "kqhal_NandClose"));
  out = output_of([&] { EXPECT_EQ(kqhal_NandClose(nullptr), 0); });
  EXPECT_TRUE(nand_line(lines_of(out)[1], "ERR", "NandGetInfo:Invaild Param,Hdl=0x0", "kqhal_NandClose"));
  for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);
}

TEST_F(NandHandleTest, DataCallsRefuseBadArgumentsWithoutTouchingTheFlash) {
  h = open("raw");
  ASSERT_NE(h, nullptr);
  uint8_t buf[64] = {};
  const std::string hdl = hex(h), b = hex(buf);
  struct Case {
    const char* what;
    std::function<long()> call;
    std::string message;
    const char* func;
  } cases[] = {
      {"read null handle", [&] { return long(kqhal_NandRead(nullptr, 0x800, buf, 4)); },
       "NandRead:Invaild Param,Hdl=0x0,Offset=0x800,Buf=0x" + b + ",Len=0x4", "kqhal_NandRead"},
      {"read length 0", [&] { return long(kqhal_NandRead(h, 0, buf, 0)); },
       "NandRead:Invaild Param,Hdl=0x" + hdl + ",Offset=0x0,Buf=0x" + b + ",Len=0x0", "kqhal_NandRead"},
      {"spare null buffer", [&] { return long(kqhal_NandReadSpare(h, 0, nullptr, 4)); },
       "NandReadSpare:Invaild Param,Hdl=0x" + hdl + ",Offset=0x0,Buf=0x0,Len=0x4", "kqhal_NandReadSpare"},
      {"erase length 0", [&] { return long(kqhal_NandErase(h, 0x20000, 0)); },
       "NandErase:Invaild Param,Hdl=0x" + hdl + ",Offset=0x20000,Len=0x0", "kqhal_NandErase"},
      {"write null data", [&] { return long(kqhal_NandWrite(h, 0, nullptr, 2048)); },
       "NandWrite:Invaild Param,Hdl=0x" + hdl + ",Offset=0x0,Data=0x0,Len=0x800", "kqhal_NandWrite"},
      {"spare write nothing", [&] { return long(kqhal_NandWriteWithSpare(h, 0, nullptr, 4, nullptr, 4)); },
       "NandWriteWithSpare:Invaild Param,Hdl=0x" + hdl + ",Offset=0x0,Data=0x0-0x0,Len=0x4-0x4",
       "kqhal_NandWriteWithSpare"},
      {"spare write zero lengths", [&] { return long(kqhal_NandWriteWithSpare(h, 0, buf, 0, buf, 0)); },
       "NandWriteWithSpare:Invaild Param,Hdl=0x" + hdl + ",Offset=0x0,Data=0x" + b + "-0x" + b + ",Len=0x0-0x0",
       "kqhal_NandWriteWithSpare"},
  };
  const long programs = flash.chip().programs(), erases = flash.chip().erases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    long result = -1;
    std::string out = output_of([&] { result = c.call(); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(nand_line(out, "ERR", c.message, c.func)) << out;
  }
  EXPECT_EQ(flash.chip().programs(), programs);
  EXPECT_EQ(flash.chip().erases(), erases);
}

TEST_F(NandHandleTest, DataCallsReachTheFlashAndReportOneForSuccess) {
  h = open("raw");
  ASSERT_NE(h, nullptr);
  const auto data = pattern(kPage);
  std::vector<uint8_t> back(kPage);
  output_of([&] {
    EXPECT_EQ(kqhal_NandErase(h, kBlock, kBlock), 1);
    EXPECT_EQ(kqhal_NandWrite(h, kBlock, data.data(), kPage), kPage);
    EXPECT_EQ(kqhal_NandRead(h, kBlock, back.data(), kPage), kPage);
    // Spare bytes alone, with no data buffer: accepted.
    const uint8_t spare[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(kqhal_NandWriteWithSpare(h, kBlock + kPage, nullptr, 0, spare, 4), 1);
    uint8_t spare_back[kSpare] = {};
    EXPECT_EQ(kqhal_NandReadSpare(h, kBlock + kPage, spare_back, kSpare), kSpare);
    EXPECT_EQ(spare_back[3], 0x44);
  });
  EXPECT_EQ(back, data);
  EXPECT_EQ(flash.chip().page_data((12 + 1) * kPagesPerBlock)[5], data[5]);
}

}  // namespace
}  // namespace kqhal::mtd_test

namespace kqhal::mtd_test {
namespace {

TEST_F(NandHandleTest, ManagedRawHandleReportsTheUsableLengthAndGoesThroughTheManager) {
  // A managed region's table starts from erased flash.
  h = open("raw", 1);
  ASSERT_NE(h, nullptr) << log;
  NandInfo managed{};
  ASSERT_EQ(output_of([&] { EXPECT_EQ(kqhal_NandGetInfo(h, &managed), 1); }), "");
  EXPECT_GT(managed.Size, 0u);
  EXPECT_LT(managed.Size, 52 * kBlock);  // the map and save regions are not the caller's
  EXPECT_EQ(managed.Size % kBlock, 0u);
  EXPECT_NE(log.find("Size=0x680000-0x" + hex_value(managed.Size)), std::string::npos) << log;
  EXPECT_EQ(nandbbm_GetFlashRegionRealLen(11, 0), managed.Size);

  const auto data = pattern(kPage, 3);
  std::vector<uint8_t> back(kPage);
  output_of([&] {
    EXPECT_EQ(kqhal_NandErase(h, 2 * kBlock, kBlock), 1);
    EXPECT_EQ(kqhal_NandWrite(h, 2 * kBlock, data.data(), kPage), kPage);
    EXPECT_EQ(kqhal_NandRead(h, 2 * kBlock, back.data(), kPage), kPage);
  });
  EXPECT_EQ(back, data);
  // Nothing was remapped, so the logical block is the partition's block 2.
  EXPECT_EQ(flash.chip().page_data((12 + 2) * kPagesPerBlock)[7], data[7]);

  // Spare reads follow a replacement: block 3 no longer programs, so its
  // page and spare bytes land on the spare block, and the spare read at the
  // same logical address finds them there (the failed block reads erased).
  flash.chip().fail_programs(12 + 3);
  std::vector<uint8_t> spare = pattern(16, 9), spare_back(16);
  spare[0] = spare[1] = 0xFF;  // the bad-block marker bytes stay erased
  output_of([&] {
    EXPECT_EQ(kqhal_NandWriteWithSpare(h, 3 * kBlock, data.data(), kPage, spare.data(), 16), 1);
    EXPECT_EQ(kqhal_NandReadSpare(h, 3 * kBlock, spare_back.data(), 16), 16u);
  });
  EXPECT_EQ(spare_back, spare);
  EXPECT_TRUE(flash.chip().page_erased((12 + 3) * kPagesPerBlock)) << "the write went to the spare block";

  output_of([&] { EXPECT_EQ(kqhal_NandClose(&h), 1); });
  // Closing de-initialised the manager: its region is gone, no partition is open.
  output_of([] { EXPECT_EQ(nandbbm_GetFlashRegionRealLen(11, 0), 0u); });
  for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);

  // A plain handle on the same partition reports its whole length.
  h = open("raw", 0);
  ASSERT_NE(h, nullptr);
  NandInfo plain{};
  output_of([&] { kqhal_NandGetInfo(h, &plain); });
  EXPECT_EQ(plain.Size, 52 * kBlock);
}

TEST_F(NandHandleTest, OnlyRawMayBeManaged) {
  EXPECT_EQ(open("sys.info", 1), nullptr);
  EXPECT_TRUE(nand_line(lines_of(log).back(), "ERR", "NandOpen:Nandbbm, Part sys.info Not Support", "kqhal_NandOpen"))
      << log;
  for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);
  EXPECT_EQ(board->live_allocations(), 0u);
  // A leading part of "raw" is accepted, as the name is compared over its length.
  h = open("ra", 1);
  EXPECT_NE(h, nullptr) << log;
}

}  // namespace
}  // namespace kqhal::mtd_test

namespace kqhal::mtd_test {
namespace {

// While a managed handle is open, every other managed open fails (a second
// one of "raw" is refused) and leaves that handle and its manager as they
// were: its region, its remapped blocks, its reads and writes.
TEST_F(NandHandleTest, FailedAndRefusedManagedOpensLeaveTheOpenManagedHandleWorking) {
  h = open("raw", 1);
  ASSERT_NE(h, nullptr) << log;
  // A write whose block fails its programs is replaced: the manager now
  // holds a remap that a second initialisation would forget.
  const auto data = pattern(kPage, 5);
  flash.chip().fail_programs(12 + 3);
  output_of([&] {
    ASSERT_EQ(kqhal_NandErase(h, 3 * kBlock, kBlock), 1);
    ASSERT_EQ(kqhal_NandWrite(h, 3 * kBlock, data.data(), kPage), kPage);
  });
  flash.chip().fail_programs(12 + 3, 0);
  const auto on_spare = flash.chip().page_data((12 + 47) * kPagesPerBlock);
  ASSERT_TRUE(std::equal(data.begin(), data.end(), on_spare.begin())) << "the write went to the spare block 47";
  const uint32_t usable = nandbbm_GetFlashRegionRealLen(11, 0);
  ASSERT_NE(usable, 0u);
  const long flash_changes = flash.chip().erases() + flash.chip().programs();
  const size_t allocations = board->live_allocations();

  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"raw", "NandOpen:Bbm Busy,Dev=raw"},
      {"ra", "NandOpen:Bbm Busy,Dev=ra"},
      {nullptr, "NandOpen:Invaild Param"},
      {"", "NandOpen:Invaild Param"},
      {"nosuch", "NandOpen:Mtd Open Err"},
      {"sys.info", "NandOpen:Nandbbm, Part sys.info Not Support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(open(c.name, 1), nullptr);
    auto lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(nand_line(lines.back(), "ERR", c.message, "kqhal_NandOpen")) << lines.back();
    EXPECT_EQ(nandbbm_GetFlashRegionRealLen(11, 0), usable);
    std::vector<uint8_t> back(kPage);
    output_of([&] { EXPECT_EQ(kqhal_NandRead(h, 3 * kBlock, back.data(), kPage), kPage); });
    EXPECT_EQ(back, data) << "read through the remap the manager still holds";
    EXPECT_EQ(board->live_allocations(), allocations) << "the handle, its item and the manager's table only";
    EXPECT_EQ(board->open_descriptors(), 6u) << "the handle's partition and the manager's lock only";
    EXPECT_EQ(board->count("/dev/mtd15", "flock"), 1) << "refused in this process before the lock is tried";
  }
  EXPECT_EQ(flash.chip().erases() + flash.chip().programs(), flash_changes) << "no refused open touched the flash";

  // Once the managed handle is closed, the next managed open succeeds.
  output_of([&] { EXPECT_EQ(kqhal_NandClose(&h), 1); });
  h = open("raw", 1);
  EXPECT_NE(h, nullptr) << log;
}

// A managed open registers its region as RegionVer 1: a table that the
// board's other software stored for that region is adopted, remaps and all.
TEST_F(NandHandleTest, AManagedOpenAdoptsTheTableStoredForItsRegion) {
  // 52 blocks: one spare (block 47), the table copies in blocks 48-51.
  bbm_test::Table table;
  table.page_id = 3;
  table.region = {.flash_id = 11, .region_ver = 1, .block_size = kBlock, .page_size = kPage, .beg_addr = 0,
                  .len = 52 * kBlock};
  table.bad_blk_cnt = 1;
  table.entries = {{.state = 2, .flag = 1, .lblk = 5}};
  std::vector<uint8_t> copy = bbm_test::encode_table(table);
  copy.resize(kPage, 0xFF);
  flash.chip().preset_page((12 + 48) * kPagesPerBlock, copy);
  const auto on_spare = pattern(kPage, 8);
  flash.chip().preset_page((12 + 47) * kPagesPerBlock, on_spare);

  h = open("raw", 1);
  ASSERT_NE(h, nullptr) << log;
  std::vector<uint8_t> back(kPage);
  output_of([&] { EXPECT_EQ(kqhal_NandRead(h, 5 * kBlock, back.data(), kPage), kPage); });
  EXPECT_EQ(back, on_spare) << "logical block 5 is read from the spare the stored table names";
}

}  // namespace
}  // namespace kqhal::mtd_test
