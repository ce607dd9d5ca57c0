// NAND handles and the "sys.info" record store on the guest's real
// "sys.info" partition (MTD 0, four erase blocks): a record written, read
// back, read again through a new handle, and every copy on the flash
// checked with a CRC routine of the test's own; then the exec, emergency
// and version record calls, whose record is checked again, byte for byte,
// after the guest's reload of the NAND driver.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "kqhal_system.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr uint32_t kPartition = 0x80000;

// CRC-32 of IEEE 802.3, bit by bit.
uint32_t reference_crc32(const uint8_t* data, size_t len) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t word_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A NAND handle for one test.
struct Handle {
  Handle(const char* name, int use_bbm) : h(kqhal_NandOpen(name, use_bbm)) {}
  ~Handle() {
    if (h) kqhal_NandClose(&h);
  }
  NandHandle* h;
};

SysInfoParam sample_param(uint8_t exec_flag) {
  SysInfoParam p{};
  p.ExecFlag = exec_flag;
  p.CodeInfoType = 1;
  p.Addr = 0x260000;
  strcpy(p.NetApn, "vm.apn");
  strcpy(p.FtpAddr, "ftp.invalid");
  p.FtpPort = 2121;
  strcpy(p.DescPath, "/mnt/desc");
  p.Versions[1] = {0x060100, 12345};
  return p;
}

TEST(NandHandleVm, GeometryAndOffsetsOfThePartitions) {
  Handle sys("sys.info", 0);
  ASSERT_NE(sys.h, nullptr);
  NandInfo info;
  ASSERT_EQ(kqhal_NandGetInfo(sys.h, &info), 1);
  EXPECT_EQ(info.Size, kPartition);
  EXPECT_EQ(info.BlockSize, kBlock);
  EXPECT_EQ(info.PageSize, 2048u);
  EXPECT_EQ(info.SpareSize, 64u);
  EXPECT_EQ(info.StartAddr, 0u);
  uint32_t offset = 1;
  ASSERT_EQ(kqhal_NandGetAbsOffset(sys.h, &offset), 1);
  EXPECT_EQ(offset, 0u);
  Handle raw("raw", 0);
  ASSERT_NE(raw.h, nullptr);
  ASSERT_EQ(kqhal_NandGetAbsOffset(raw.h, &offset), 1);
  EXPECT_EQ(offset, 0x240000u);
  EXPECT_EQ(Handle("absent", 0).h, nullptr);
  NandHandle* closing = kqhal_NandOpen("sys.info", 0);
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(kqhal_NandClose(&closing), 1);
  EXPECT_EQ(closing, nullptr);
}

TEST(SysInfoVm, RecordSurvivesReopenAndEveryCopyChecks) {
  SysInfoHeader header;
  SysInfoParam param;
  const SysInfoParam first = sample_param(1), second = sample_param(0);
  {
    Handle sys("sys.info", 0);
    ASSERT_NE(sys.h, nullptr);
    EXPECT_EQ(kqhal_ReadSysInfo(sys.h, &header, &param), 0);  // fresh flash: no record
    ASSERT_EQ(kqhal_WriteSysInfo(sys.h, &first), 1);
    ASSERT_EQ(kqhal_ReadSysInfo(sys.h, &header, &param), 1);
    EXPECT_EQ(header.Index, 1u);
    EXPECT_EQ(memcmp(&param, &first, sizeof param), 0);
  }
  {
    Handle sys("sys.info", 0);
    ASSERT_NE(sys.h, nullptr);
    ASSERT_EQ(kqhal_ReadSysInfo(sys.h, &header, &param), 1);
    EXPECT_EQ(header.Index, 1u);
    EXPECT_EQ(memcmp(&param, &first, sizeof param), 0);
    ASSERT_EQ(kqhal_WriteSysInfo(sys.h, &second), 1);
  }
  MtdDevice device(0);
  ASSERT_TRUE(device.ok());
  const std::vector<uint8_t> flash = device.read(0, kPartition);
  ASSERT_EQ(flash.size(), kPartition);
  {
    // The same payload again writes nothing.
    Handle sys("sys.info", 0);
    ASSERT_NE(sys.h, nullptr);
    ASSERT_EQ(kqhal_WriteSysInfo(sys.h, &second), 1);
    ASSERT_EQ(kqhal_ReadSysInfo(sys.h, &header, &param), 1);
    EXPECT_EQ(header.Index, 2u);
    EXPECT_EQ(memcmp(&param, &second, sizeof param), 0);
  }
  EXPECT_EQ(device.read(0, kPartition), flash);

  // Every erase block starts with a whole copy of the current record.
  for (uint32_t slot = 0; slot < kPartition / kBlock; ++slot) {
    SCOPED_TRACE(slot);
    const uint8_t* copy = flash.data() + slot * kBlock;
    EXPECT_EQ(word_at(copy), SYSINFO_TAG);
    EXPECT_EQ(word_at(copy + 4), reference_crc32(copy + 8, SYSINFO_RECORD_LEN - 8));
    EXPECT_EQ(word_at(copy + 8), 2u);
    EXPECT_EQ(word_at(copy + 12), SYSINFO_RECORD_LEN);
    EXPECT_EQ(word_at(copy + 16), 1u);
    EXPECT_EQ(memcmp(copy + SYSINFO_HEADER_LEN, &second, sizeof second), 0);
    for (uint32_t i = SYSINFO_RECORD_LEN; i < kBlock; ++i) ASSERT_EQ(copy[i], 0xFF) << i;
  }
}

// The record calls on the real partition. Each call is a read-modify-write
// of every copy; the values set here are checked again after the reload.
constexpr uint32_t kExecOffset = 0x40000;
constexpr uint32_t kRawStart = 0x240000;  // "raw" in the chip (guest.conf)
const char kDumpFile[] = "/tmp/kqhal-vm-sysinfo.bin";

struct StoredVersion {
  uint32_t type, ver, time;
};
constexpr StoredVersion kVersions[] = {
    {3, 0x030201, 100}, {4, 0x040302, 200}, {5, 0x050403, 300},
    {6, 0x060504, 400}, {7, 0x070605, 500}, {8, 0x080706, 600},
};
const EmrgNetParam kNet = {"vm.apn", "vm.user", "vm.pwd"};
const EmrgFtpParam kFtp = {"ftp.vm.invalid", 2121, "ftpuser", "ftppwd"};
const char kDescPath[] = "/mnt/vm/desc.ini";

// The values the record calls give back once the test below ran.
void expect_records() {
  uint32_t offset = 0, rst = 0, ver = 0, time = 0;
  EXPECT_EQ(kqhal_GetExecImageOffset(&offset), 0);  // the flag was cleared
  EXPECT_EQ(kqhal_IsHasExecFlag(), 0);
  ASSERT_EQ(kqhal_GetExecRst(&rst), 1);
  EXPECT_EQ(rst, 3u);  // confirmed
  uint8_t count = 99, flag = 0;
  ASSERT_EQ(kqhal_GetEmrgSysAbnResetCnt(&count), 1);
  EXPECT_EQ(count, 0u);
  for (const StoredVersion& v : kVersions) {
    ASSERT_EQ(kqhal_GetVersionFromSysInfo(v.type, &ver, &time), 1) << v.type;
    EXPECT_EQ(ver, v.ver) << v.type;
    EXPECT_EQ(time, v.time) << v.type;
  }
  ASSERT_EQ(kqhal_GetMaVerFromSysInfo(&ver, &time), 1);
  EXPECT_EQ(ver, 0x0A0B0Cu);
  EXPECT_EQ(time, 700u);
  EmrgNetParam net{};
  ASSERT_EQ(kqhal_GetEmrgSysNetParam(&net), 1);
  EXPECT_EQ(memcmp(&net, &kNet, sizeof net), 0);
  EmrgFtpParam ftp{};
  ASSERT_EQ(kqhal_GetEmrgSysFtpParam(&ftp), 1);
  EXPECT_EQ(memcmp(&ftp, &kFtp, sizeof ftp), 0);
  char path[64] = {};
  ASSERT_EQ(kqhal_GetEmrgSysDescFile(path, sizeof path), 1);
  EXPECT_STREQ(path, kDescPath);
  ASSERT_EQ(kqhal_GetEmrgSysFlag(&flag), 1);
  EXPECT_EQ(flag, 1u);
}

TEST(SysInfoRecordsVm, ExecEmergencyAndVersionRecords) {
  // Exec: staged at an offset inside "raw", stored as the chip address.
  ASSERT_EQ(kqhal_SetExecImageOffset(kExecOffset), 1);
  uint32_t offset = 0, rst = 7;
  ASSERT_EQ(kqhal_GetExecImageOffset(&offset), 1);
  EXPECT_EQ(offset, kExecOffset);
  EXPECT_EQ(kqhal_IsHasExecFlag(), 1);
  EXPECT_EQ(kqhal_GetExecRst(&rst), 0);  // staged, not yet executed
  SysInfoRecord record;
  ASSERT_EQ(kqhal_GetExecImageDumpInfo(&record, sizeof record), static_cast<int>(SYSINFO_RECORD_LEN));
  EXPECT_EQ(record.Param.Addr, kRawStart + kExecOffset);
  EXPECT_EQ(record.Param.CodeInfoType, 1u);
  ASSERT_EQ(kqhal_SetExecRst(2), 1);
  ASSERT_EQ(kqhal_ClearExecFlag(), 1);
  EXPECT_EQ(kqhal_ClearExecFlag(), 0);  // already clear
  ASSERT_EQ(kqhal_GetExecRst(&rst), 1);
  EXPECT_EQ(rst, 2u);
  ASSERT_EQ(kqhal_SetEmrgSysAbnResetCnt(5), 1);
  uint8_t count = 0;
  ASSERT_EQ(kqhal_GetEmrgSysAbnResetCnt(&count), 1);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(kqhal_ConfirmExecProcess(), 1);

  // Versions and the emergency system's parameters.
  for (const StoredVersion& v : kVersions) ASSERT_EQ(kqhal_SetVersionToSysInfo(v.type, v.ver, v.time), 1) << v.type;
  ASSERT_EQ(kqhal_SetMaVerToSysInfo(0x0A0B0C, 700), 1);
  ASSERT_EQ(kqhal_SetEmrgSysNetParam(&kNet), 1);
  ASSERT_EQ(kqhal_SetEmrgSysFtpParam(&kFtp), 1);
  ASSERT_EQ(kqhal_SetEmrgSysDescFile(kDescPath), 1);
  ASSERT_EQ(kqhal_SetEmrgSysFlag(1), 1);
  expect_records();

  // Every copy on the flash is the current record, with a valid CRC.
  ASSERT_EQ(kqhal_GetExecImageDumpInfo(&record, sizeof record), static_cast<int>(SYSINFO_RECORD_LEN));
  MtdDevice device(0);
  const std::vector<uint8_t> flash = device.read(0, kPartition);
  ASSERT_EQ(flash.size(), kPartition);
  for (uint32_t slot = 0; slot < kPartition / kBlock; ++slot) {
    const uint8_t* copy = flash.data() + slot * kBlock;
    EXPECT_EQ(memcmp(copy, &record, SYSINFO_RECORD_LEN), 0) << slot;
    EXPECT_EQ(word_at(copy + 4), reference_crc32(copy + 8, SYSINFO_RECORD_LEN - 8)) << slot;
  }
  // The record as it stands, for the run after the reload.
  FILE* out = fopen(kDumpFile, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fwrite(&record, 1, SYSINFO_RECORD_LEN, out), SYSINFO_RECORD_LEN);
  fclose(out);
}

// Second run, after the driver reload (guest_init.sh): the record the tests
// above left is still current, byte for byte, and the calls read it back.
TEST(SysInfoRecordsVm, RecordsAfterReload) {
  std::vector<uint8_t> before(SYSINFO_RECORD_LEN);
  FILE* in = fopen(kDumpFile, "rb");
  ASSERT_NE(in, nullptr) << "the first run left no record";
  EXPECT_EQ(fread(before.data(), 1, before.size(), in), before.size());
  fclose(in);
  std::vector<uint8_t> now(SYSINFO_RECORD_LEN);
  ASSERT_EQ(kqhal_GetExecImageDumpInfo(now.data(), now.size()), static_cast<int>(SYSINFO_RECORD_LEN));
  EXPECT_EQ(now, before);
  expect_records();
}

}  // namespace
}  // namespace kqhal::vm
