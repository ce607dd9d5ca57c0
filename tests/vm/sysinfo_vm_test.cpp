// NAND handles and the "sys.info" record store on the guest's real
// "sys.info" partition (MTD 0, four erase blocks): a record written, read
// back, read again through a new handle, and every copy on the flash
// checked with a CRC routine of the test's own.
#include <gtest/gtest.h>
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

// Second run, after the driver reload (guest_init.sh): the record the test
// above left is still current.
TEST(SysInfoVm, RecordAfterReload) {
  Handle sys("sys.info", 0);
  ASSERT_NE(sys.h, nullptr);
  SysInfoHeader header;
  SysInfoParam param;
  ASSERT_EQ(kqhal_ReadSysInfo(sys.h, &header, &param), 1);
  EXPECT_EQ(header.Index, 2u);
  const SysInfoParam second = sample_param(0);
  EXPECT_EQ(memcmp(&param, &second, sizeof param), 0);
}

}  // namespace
}  // namespace kqhal::vm
