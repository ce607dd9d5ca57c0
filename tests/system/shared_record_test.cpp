// The record shared by every typed call: what one call costs on the flash,
// and fields that a call does not own surviving its write.
#include <gtest/gtest.h>

#include <string.h>

#include "kqhal_system.h"
#include "system/records_fixture.h"

namespace kqhal::mtd_test {
namespace {

class SharedRecord : public RecordsTest {
 protected:
  struct Costs {
    long opens, closes, locks, reads, erases, programs;
  };
  Costs costs() const {
    return {board->count("/dev/mtd3", "open"),  board->count("/dev/mtd3", "close"), board->count("/dev/mtd3", "flock"),
            board->count("/dev/mtd3", "pread"), flash.chip().erases(),              flash.chip().programs()};
  }
};

// A flag change on a partition of 8 blocks: one open of the partition and
// one of the writers' turn (one flock), every block read, every block
// erased and rewritten with the next index and a fresh CRC, both closed.
// The same flag again reads and writes nothing else.
TEST_F(SharedRecord, FlagChangeRewritesEveryBlockOnceAndTheSameFlagWritesNothing) {
  SysInfoParam before{};
  strcpy(before.NetApn, "apn.kept");
  before.Versions[1] = VersionEntry{0x44, 4444};
  preset_everywhere(before, 5);

  const Costs start = costs();
  std::string log = output_of([] { EXPECT_EQ(kqhal_SetEmrgSysFlag(1), 1); });
  const Costs first = costs();
  EXPECT_EQ(first.opens - start.opens, 2);
  EXPECT_EQ(first.closes - start.closes, 2);
  EXPECT_EQ(first.locks - start.locks, 1);
  // The call reads every slot, the store reads them once more to base its
  // write on the current record, and the MTD layer reads each page back to
  // check it is erased before programming it.
  EXPECT_EQ(first.reads - start.reads, 3 * long{kSlots});
  EXPECT_EQ(first.erases - start.erases, long{kSlots});
  EXPECT_EQ(first.programs - start.programs, long{kSlots});  // one page each
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_TRUE(has_line(log, "INFO", "Set EmrgSys Flag(1)...", "kqhal_SetEmrgSysFlag")) << log;
  EXPECT_TRUE(has_line(log, "INFO", "Set EmrgSys Flag Done.", "kqhal_SetEmrgSysFlag"));
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const SysInfoRecord r = stored(slot);
    EXPECT_EQ(r.Header.Index, 6u) << slot;
    EXPECT_EQ(r.Header.Crc, crc_of(r)) << slot;
    EXPECT_EQ(r.Param.EmrgFlag, 1) << slot;
    EXPECT_STREQ(r.Param.NetApn, "apn.kept");
    EXPECT_EQ(r.Param.Versions[1].Time, 4444u);
  }

  log = output_of([] { EXPECT_EQ(kqhal_SetEmrgSysFlag(1), 1); });
  const Costs second = costs();
  EXPECT_EQ(second.opens - first.opens, 2);
  EXPECT_EQ(second.closes - first.closes, 2);
  EXPECT_EQ(second.locks - first.locks, 1);
  EXPECT_EQ(second.reads - first.reads, long{kSlots});
  EXPECT_EQ(second.erases, first.erases);
  EXPECT_EQ(second.programs, first.programs);
  EXPECT_TRUE(has_line(log, "INFO", "No Need To Set EmrgSys Flag!", "kqhal_SetEmrgSysFlag")) << log;
  EXPECT_EQ(stored(0).Header.Index, 6u);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

// Each kind of setter in turn; every value set survives the later writes.
TEST_F(SharedRecord, EveryKindKeepsTheOthers) {
  flash.set_attribute(15, "offset", "16777216\n");
  EmrgNetParam net{};
  strcpy(net.Apn, "apn");
  strcpy(net.Pwd, "pw");
  EmrgFtpParam ftp{};
  strcpy(ftp.Addr, "host");
  ftp.Port = 21;
  strcpy(ftp.User, "user");
  output_of([&] {
    ASSERT_EQ(kqhal_SetExecImageOffset(0x800), 1);
    ASSERT_EQ(kqhal_SetEmrgSysNetParam(&net), 1);
    ASSERT_EQ(kqhal_SetVersionToSysInfo(8, 0x88, 888), 1);
    ASSERT_EQ(kqhal_SetEmrgSysFtpParam(&ftp), 1);
    ASSERT_EQ(kqhal_SetMaVerToSysInfo(0x99, 999), 1);
    ASSERT_EQ(kqhal_SetEmrgSysDescFile("desc.ini"), 1);
    ASSERT_EQ(kqhal_SetEmrgSysFlag(7), 1);
    ASSERT_EQ(kqhal_SetEmrgSysAbnResetCnt(2), 1);
  });
  uint32_t offset = 0, ver = 0, time = 0, ma_ver = 0, ma_time = 0;
  uint8_t flag = 0, cnt = 0;
  EmrgNetParam net_back{};
  EmrgFtpParam ftp_back{};
  char path[32] = {};
  output_of([&] {
    EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 1);
    EXPECT_EQ(kqhal_GetEmrgSysNetParam(&net_back), 1);
    EXPECT_EQ(kqhal_GetVersionFromSysInfo(8, &ver, &time), 1);
    EXPECT_EQ(kqhal_GetEmrgSysFtpParam(&ftp_back), 1);
    EXPECT_EQ(kqhal_GetMaVerFromSysInfo(&ma_ver, &ma_time), 1);
    EXPECT_EQ(kqhal_GetEmrgSysDescFile(path, sizeof path), 1);
    EXPECT_EQ(kqhal_GetEmrgSysFlag(&flag), 1);
    EXPECT_EQ(kqhal_GetEmrgSysAbnResetCnt(&cnt), 1);
  });
  EXPECT_EQ(offset, 0x800u);
  EXPECT_EQ(memcmp(&net_back, &net, sizeof net), 0);
  EXPECT_EQ(ver, 0x88u);
  EXPECT_EQ(time, 888u);
  EXPECT_EQ(memcmp(&ftp_back, &ftp, sizeof ftp), 0);
  EXPECT_EQ(ma_ver, 0x99u);
  EXPECT_EQ(ma_time, 999u);
  EXPECT_STREQ(path, "desc.ini");
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(cnt, 2);
  SysInfoParam p;
  SysInfoHeader h;
  ASSERT_TRUE(current(p, &h));
  EXPECT_EQ(h.Index, 8u);
  EXPECT_EQ(p.ExecFlag, 1);  // staging survived the count's write
}

}  // namespace
}  // namespace kqhal::mtd_test
