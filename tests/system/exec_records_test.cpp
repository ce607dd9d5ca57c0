// The exec image and exec result fields: staging an image in "raw", its
// result, the abnormal-reset count, clearing, confirming and the dump.
#include <gtest/gtest.h>

#include <string.h>

#include "kqhal_system.h"
#include "sim/nand/nand_mtd.h"
#include "system/records_fixture.h"

namespace kqhal::mtd_test {
namespace {

// Drives the exec-image calls against a simulated flash and checks return values, log lines and
// the stored payload, plus flash-change counts where a call must cost nothing. Calls run inside
// quiet, whose captured text is searched with has_line, while payload reads the current record
// back through the store. Steps within a test build on the record left by the step before, so
// their order matters. The "raw" offset set up here is 0x1000000, the base added to each staged
// offset in the expected addresses.
class ExecRecords : public RecordsTest {
 protected:
  // "raw" starts 16 MiB into the flash device.
  void SetUp() override { flash.set_attribute(15, "offset", "16777216\n"); }

  // Hands back everything the call printed, so a step can either drop the text or keep it for
  // has_line.
  template <class Call>
  std::string quiet(Call call) {
    return output_of(call);
  }
  // EXPECT is used because gtest's ASSERT macros need a function returning void. When no record is
  // found the test is marked failed and execution continues with whatever p then holds.
  SysInfoParam payload() {
    SysInfoParam p{};
    EXPECT_TRUE(current(p));
    return p;
  }
};

TEST_F(ExecRecords, StageExecuteClearAndConfirm) {
  std::string log = quiet([] { EXPECT_EQ(kqhal_SetExecImageOffset(0x20000), 1); });
  // The record holds the absolute flash address: 0x1000000 for "raw" plus 0x20000 gives 0x1020000.
  // The getter below takes the base off again and yields 0x20000.
  EXPECT_TRUE(has_line(log, "INFO", "Set Exec Image Addr(0x1020000) ...", "kqhal_SetExecImageOffset")) << log;
  EXPECT_TRUE(has_line(log, "INFO", "Set Exec Image Addr Done.", "kqhal_SetExecImageOffset"));
  SysInfoParam p = payload();
  EXPECT_EQ(p.Addr, 0x1020000u);
  EXPECT_EQ(p.ExecFlag, 1);
  EXPECT_EQ(p.ExecRst, 0);
  EXPECT_EQ(p.CodeInfoType, 1);
  EXPECT_EQ(p.AbnResetCnt, 0);

  // 99 is a marker: it must survive the refused kqhal_GetExecRst, which shows that a 0 return
  // leaves the output untouched.
  uint32_t offset = 0, rst = 99;
  quiet([&] { EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 1); });
  EXPECT_EQ(offset, 0x20000u);
  log = quiet([&] { EXPECT_EQ(kqhal_GetExecRst(&rst), 0); });  // not executed yet
  EXPECT_TRUE(has_line(log, "INFO", "Image not exec, flag=1", "kqhal_GetExecRst")) << log;
  EXPECT_EQ(rst, 99u);
  log = quiet([] { EXPECT_EQ(kqhal_IsHasExecFlag(), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "have exec flag", "kqhal_IsHasExecFlag")) << log;

  // The same staging again costs no flash write.
  long before = flash_changes();
  log = quiet([] { EXPECT_EQ(kqhal_SetExecImageOffset(0x20000), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set Exec Image Addr! ", "kqhal_SetExecImageOffset")) << log;
  EXPECT_EQ(flash_changes(), before);

  // The boot chain ran the image and left its result.
  quiet([] { EXPECT_EQ(kqhal_SetExecRst(7), 1); });
  // A return of 1 here also shows that storing the result left the exec flag set; clearing it is a
  // separate step, and only after it does kqhal_GetExecRst hand out the 7.
  log = quiet([] { EXPECT_EQ(kqhal_ClearExecFlag(), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "Clear Exec Flag Done.", "kqhal_ClearExecFlag")) << log;
  log = quiet([] { EXPECT_EQ(kqhal_IsHasExecFlag(), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "not have exec flag", "kqhal_IsHasExecFlag")) << log;
  log = quiet([&] { EXPECT_EQ(kqhal_GetExecRst(&rst), 1); });
  EXPECT_EQ(rst, 7u);
  EXPECT_TRUE(has_line(log, "INFO", "Get Exec Rst(7) Done.", "kqhal_GetExecRst")) << log;
  // With the flag at 0 the offset is refused even though the address stays in the record, as the
  // last check of this test shows.
  log = quiet([&] { EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "No Vaild Parm, type=1, exe flag=0", "kqhal_GetExecImageOffset")) << log;

  before = flash_changes();
  // A repeated clear returns 0, unlike a repeated staging, which returns 1 although it writes
  // nothing either.
  log = quiet([] { EXPECT_EQ(kqhal_ClearExecFlag(), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Clear Exec Flag! ", "kqhal_ClearExecFlag")) << log;
  EXPECT_EQ(flash_changes(), before);

  quiet([] { EXPECT_EQ(kqhal_SetEmrgSysAbnResetCnt(4), 1); });
  uint8_t cnt = 0;
  log = quiet([&] { EXPECT_EQ(kqhal_GetEmrgSysAbnResetCnt(&cnt), 1); });
  EXPECT_EQ(cnt, 4);
  EXPECT_TRUE(has_line(log, "INFO", "Get EmrgSys Abn Reset Cnt. Cnt=4", "kqhal_GetEmrgSysAbnResetCnt")) << log;

  // Confirming replaces the count 4 with 0 and the result 7 with 3, and leaves the image type and
  // address as they were.
  quiet([] { EXPECT_EQ(kqhal_ConfirmExecProcess(), 1); });
  p = payload();
  EXPECT_EQ(p.AbnResetCnt, 0);
  EXPECT_EQ(p.ExecRst, 3);
  EXPECT_EQ(p.ExecFlag, 0);
  EXPECT_EQ(p.CodeInfoType, 1);
  EXPECT_EQ(p.Addr, 0x1020000u);
}

// Staging an image, clearing its flag and staging the same address again
// stages it anew: the record no longer shows a fresh staging.
TEST_F(ExecRecords, StagingTheSameAddressAfterAClearStagesItAgain) {
  quiet([] { ASSERT_EQ(kqhal_SetExecImageOffset(0x20000), 1); });
  quiet([] { ASSERT_EQ(kqhal_ClearExecFlag(), 1); });
  const long before = flash_changes();
  std::string log = quiet([] { EXPECT_EQ(kqhal_SetExecImageOffset(0x20000), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "Set Exec Image Addr Done.", "kqhal_SetExecImageOffset")) << log;
  EXPECT_GT(flash_changes(), before);
  EXPECT_EQ(payload().ExecFlag, 1);
  quiet([] { EXPECT_EQ(kqhal_IsHasExecFlag(), 1); });
}

// Another party on the board may leave an ExecFlag other than 0 and 1: it
// counts as executed, so the result is reported, the offset still given,
// the flag handed out as it is and cleared on request.
TEST_F(ExecRecords, FlagValuesOtherThanZeroAndOneCountAsExecuted) {
  for (uint8_t flag : {2, 0xFF}) {
    SCOPED_TRACE(int{flag});
    SysInfoParam p{};
    p.ExecFlag = flag;
    p.ExecRst = 7;
    p.CodeInfoType = 1;
    p.Addr = 0x1020000;
    preset_everywhere(p, 10 + flag);
    uint32_t rst = 0, offset = 0;
    std::string log = quiet([&] { EXPECT_EQ(kqhal_GetExecRst(&rst), 1); });
    EXPECT_EQ(rst, 7u);
    EXPECT_TRUE(has_line(log, "INFO", "Get Exec Rst(7) Done.", "kqhal_GetExecRst")) << log;
    quiet([&] { EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 1); });
    EXPECT_EQ(offset, 0x20000u);
    log = quiet([&] { EXPECT_EQ(kqhal_IsHasExecFlag(), flag); });
    EXPECT_TRUE(has_line(log, "INFO", "have exec flag", "kqhal_IsHasExecFlag")) << log;
    quiet([] { EXPECT_EQ(kqhal_ClearExecFlag(), 1); });
    EXPECT_EQ(payload().ExecFlag, 0);
  }
}

TEST_F(ExecRecords, DumpIsTheRecordAsOnFlash) {
  quiet([] { kqhal_SetExecImageOffset(0x40); });
  std::vector<uint8_t> buf(SYSINFO_RECORD_LEN, 0);
  std::string log = quiet([&] { EXPECT_EQ(kqhal_GetExecImageDumpInfo(buf.data(), 1331), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "Invalid parameter, len=1331 < 1332", "kqhal_GetExecImageDumpInfo")) << log;
  // A negative length must fail too; compared as unsigned, -1 would become a huge value and pass
  // the minimum of 1332.
  quiet([&] { EXPECT_EQ(kqhal_GetExecImageDumpInfo(buf.data(), -1), 0); });
  EXPECT_EQ(buf, std::vector<uint8_t>(SYSINFO_RECORD_LEN, 0));

  log = quiet([&] { EXPECT_EQ(kqhal_GetExecImageDumpInfo(buf.data(), 1332), 1332); });
  EXPECT_TRUE(has_line(log, "INFO", "SysInfo,Tag=0xaabbccde,Ver=1,Index=1,Len=1332", "kqhal_GetExecImageDumpInfo"))
      << log;
  EXPECT_TRUE(has_line(log, "INFO", "SysInfo,ExecFlag=0x1,ExecRst=0,CodeInfoType=1,Addr=0x1000040",
                       "kqhal_GetExecImageDumpInfo"))
      << log;
  EXPECT_TRUE(has_line(log, "INFO", "Get Exec Image Dump Info Done.Len=1332", "kqhal_GetExecImageDumpInfo"));
  // Slot 0 can stand for the current record because the single staging wrote the same copy to
  // every slot.
  const SysInfoRecord on_flash = stored(0);
  EXPECT_EQ(memcmp(buf.data(), &on_flash, sizeof on_flash), 0);
  uint32_t crc;
  // The checksum sits in bytes 4 to 7 and covers the 1324 bytes from byte 8 on, so it includes
  // neither the tag nor itself.
  memcpy(&crc, buf.data() + 4, 4);
  EXPECT_EQ(crc, reference_crc(buf.data() + 8, SYSINFO_RECORD_LEN - 8));
}

TEST_F(ExecRecords, ErasedPartition) {
  uint32_t out = 5;
  uint8_t cnt = 5;
  std::vector<uint8_t> buf(SYSINFO_RECORD_LEN);
  std::string log = quiet([&] {
    EXPECT_EQ(kqhal_IsHasExecFlag(), 1);  // a flag is assumed
    EXPECT_EQ(kqhal_GetExecRst(&out), 0);
    EXPECT_EQ(kqhal_GetExecImageOffset(&out), 0);
    EXPECT_EQ(kqhal_ClearExecFlag(), 0);
    EXPECT_EQ(kqhal_GetEmrgSysAbnResetCnt(&cnt), 0);
    // 2000 is above the minimum length, so the 0 comes from the absent record and not from the
    // size check.
    EXPECT_EQ(kqhal_GetExecImageDumpInfo(buf.data(), 2000), 0);
  });
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(cnt, 5);
  EXPECT_TRUE(has_line(log, "ERR", "ReadSysInfo Err", "kqhal_GetEmrgSysAbnResetCnt")) << log;
  EXPECT_EQ(flash_changes(), 0);

  // Confirming: the count step's payload is all zero, like the empty one,
  // so only the result step writes, creating the record.
  log = quiet([] { EXPECT_EQ(kqhal_ConfirmExecProcess(), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "No Need to Write ", "kqhal_WriteSysInfo")) << log;
  // One write erases each of the 8 slots once; had the count step written as well, there would be
  // 16 erases.
  EXPECT_EQ(flash.chip().erases(), long{kSlots});
  SysInfoParam p;
  SysInfoHeader h;
  ASSERT_TRUE(current(p, &h));
  EXPECT_EQ(h.Index, 1u);
  EXPECT_EQ(p.ExecRst, 3);
  EXPECT_EQ(p.CodeInfoType, 0);
  // The stored result 3 is still refused, because no image was ever staged and the type is
  // therefore 0.
  log = quiet([&] { EXPECT_EQ(kqhal_GetExecRst(&out), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "No Vaild Parm, type=0", "kqhal_GetExecRst")) << log;
}

TEST_F(ExecRecords, ResultsStoreTheirLowByteAndCompareTheWholeInt) {
  // 259 is 0x103, so the byte field keeps 3.
  quiet([] { EXPECT_EQ(kqhal_SetExecRst(259), 1); });
  EXPECT_EQ(payload().ExecRst, 3);
  const long before = flash_changes();
  // The setter compares the stored 3 with 259, sees a difference and goes on to
  // kqhal_WriteSysInfo. There the payload again holds 3, equals the stored one, and the flash is
  // left alone.
  std::string log = quiet([] { EXPECT_EQ(kqhal_SetExecRst(259), 1); });
  EXPECT_EQ(log.find("No Need To Set Exec Rst!"), std::string::npos) << log;
  EXPECT_TRUE(has_line(log, "INFO", "No Need to Write ", "kqhal_WriteSysInfo")) << log;
  EXPECT_EQ(flash_changes(), before);
  // 3 equals the stored byte, so this time the setter itself stops early.
  log = quiet([] { EXPECT_EQ(kqhal_SetExecRst(3), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set Exec Rst!", "kqhal_SetExecRst")) << log;

  quiet([] { EXPECT_EQ(kqhal_SetEmrgSysAbnResetCnt(0x1FF), 1); });
  EXPECT_EQ(payload().AbnResetCnt, 0xFF);
  log = quiet([] { EXPECT_EQ(kqhal_SetEmrgSysAbnResetCnt(0xFF), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Abn Reset Cnt!", "kqhal_SetEmrgSysAbnResetCnt")) << log;
}

TEST_F(ExecRecords, RefusedArguments) {
  std::string log = quiet([] {
    EXPECT_EQ(kqhal_GetExecImageOffset(nullptr), 0);
    EXPECT_EQ(kqhal_GetExecRst(nullptr), 0);
    EXPECT_EQ(kqhal_GetEmrgSysAbnResetCnt(nullptr), 0);
    // The length is valid, so the null pointer alone causes the refusal.
    EXPECT_EQ(kqhal_GetExecImageDumpInfo(nullptr, 1332), 0);
  });
  for (const char* func : {"kqhal_GetExecImageOffset", "kqhal_GetExecRst", "kqhal_GetEmrgSysAbnResetCnt",
                           "kqhal_GetExecImageDumpInfo"}) {
    EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", func)) << func;
  }
  // Arguments are checked before the partition is opened, so the device sees no open at all.
  EXPECT_EQ(board->count("/dev/mtd3", "open"), 0);
}

// A board whose flash has "sys.info" but no "raw": staging fails and leaves
// nothing open.
TEST(ExecWithoutRaw, StagingNeedsTheRawPartition) {
  // The shared fixture always brings a "raw" partition, so this test builds its own board. The
  // board is declared first because the flash is built on it and must be destroyed before it.
  sim::ScopedBoard board;
  sim::NandFlash flash(*board, sim::NandGeometry{.block_count = 8});
  flash.add_partition(3, "sys.info", 0, 4);
  uint32_t offset = 0;
  std::string log = output_of([&] {
    EXPECT_EQ(kqhal_SetExecImageOffset(0x20000), 0);
    // The getter also needs "raw", and reports its absence even though "sys.info" is still erased
    // and holds no record.
    EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 0);
  });
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen raw Err ", "kqhal_SetExecImageOffset")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen raw Err ", "kqhal_GetExecImageOffset")) << log;
  EXPECT_EQ(flash.chip().erases(), 0);
  EXPECT_EQ(board->open_descriptors(), 0u);
  for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);
}

}  // namespace
}  // namespace kqhal::mtd_test
