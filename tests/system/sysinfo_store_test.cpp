// The "sys.info" record store on the simulated flash: choosing the current
// copy, rewriting every slot, writes that cost nothing, the checksum, and
// power cut at every step of a write.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#ifdef KQHAL_HAVE_ZLIB
#include <zlib.h>
#endif

#include "kqhal_system.h"
#include "mtd/mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

// A "[LOG]" line of the kqhal_system unit.
bool system_line(const std::string& line, const std::string& level, const std::string& message, const std::string& func) {
  return is_unit_log_line(line, "kqhal_system", level, message, func);
}

constexpr uint32_t kSlots = 8;  // sys.info is 8 blocks

// A record as the test writes it onto the flash directly, with a checksum
// computed here, bit by bit, from the format's definition.
uint32_t reference_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

SysInfoRecord make_record(uint32_t index, uint8_t flag) {
  SysInfoRecord r{};
  r.Header.Tag = SYSINFO_TAG;
  r.Header.Index = index;
  r.Header.Len = SYSINFO_RECORD_LEN;
  r.Header.Ver = 1;
  r.Param.EmrgFlag = flag;
  r.Header.Crc = reference_crc(reinterpret_cast<const uint8_t*>(&r) + 8, sizeof r - 8);
  return r;
}

class SysInfoStore : public MtdTest {
 protected:
  void TearDown() override {
    if (h) output_of([&] { kqhal_NandClose(&h); });
    MtdTest::TearDown();
  }
  void open_store() {
    output_of([&] { h = kqhal_NandOpen("sys.info", 0); });
    ASSERT_NE(h, nullptr);
  }
  uint32_t first_page(uint32_t slot) const { return (kSysInfoFirstBlock + slot) * kPagesPerBlock; }
  // Puts `r` into slot `slot` as a fixture (no counters).
  void preset(uint32_t slot, const SysInfoRecord& r) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    std::vector<uint8_t> page(kPage, 0xFF);
    memcpy(page.data(), bytes, sizeof r);
    flash.chip().preset_page(first_page(slot), page);
  }
  // The record bytes of slot `slot` as the chip holds them.
  SysInfoRecord stored(uint32_t slot) const {
    SysInfoRecord r;
    memcpy(&r, flash.chip().page_data(first_page(slot)).data(), sizeof r);
    return r;
  }
  int read(SysInfoHeader& header, SysInfoParam& param, std::string* out = nullptr) {
    int result = 0;
    std::string log = output_of([&] { result = kqhal_ReadSysInfo(h, &header, &param); });
    if (out) *out = log;
    return result;
  }
  int write(const SysInfoParam& param, std::string* out = nullptr) {
    int result = 0;
    std::string log = output_of([&] { result = kqhal_WriteSysInfo(h, &param); });
    if (out) *out = log;
    return result;
  }

  NandHandle* h = nullptr;
};

TEST_F(SysInfoStore, ErasedPartitionHoldsNoRecordAndTheFirstWriteCreatesOneEverywhere) {
  open_store();
  SysInfoHeader header;
  SysInfoParam param;
  memset(&header, 0x5A, sizeof header);
  memset(&param, 0x5A, sizeof param);
  std::string log;
  EXPECT_EQ(read(header, param, &log), 0);
  EXPECT_EQ(log.find("Read Vaild"), std::string::npos);
  EXPECT_TRUE(system_line(lines_of(log).back(), "INFO", "NO Vaild Sys Info Param", "kqhal_ReadSysInfo"));
  EXPECT_EQ(header.Tag, 0u);  // zeroed on a 0 result
  EXPECT_EQ(param.EmrgFlag, 0);

  SysInfoParam wanted{};
  wanted.EmrgFlag = 1;
  EXPECT_EQ(write(wanted, &log), 1);
  EXPECT_NE(log.find("Write SysInfo,Tag=0xaabbccde,Ver=1,Index=1,Len=1332"), std::string::npos);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    SysInfoRecord r = stored(slot);
    EXPECT_EQ(r.Header.Tag, SYSINFO_TAG) << slot;
    EXPECT_EQ(r.Header.Index, 1u) << slot;
    EXPECT_EQ(r.Header.Len, SYSINFO_RECORD_LEN);
    EXPECT_EQ(r.Header.Ver, 1u);
    EXPECT_EQ(r.Param.EmrgFlag, 1);
    EXPECT_EQ(r.Header.Crc, reference_crc(reinterpret_cast<const uint8_t*>(&r) + 8, sizeof r - 8));
#ifdef KQHAL_HAVE_ZLIB
    EXPECT_EQ(r.Header.Crc, ::crc32(0, reinterpret_cast<const Bytef*>(&r) + 8, sizeof r - 8));
#endif
  }
  EXPECT_EQ(read(header, param), 1);
  EXPECT_EQ(param.EmrgFlag, 1);
}

TEST_F(SysInfoStore, HighestValidIndexWinsAndTheLowerSlotBreaksTies) {
  preset(0, make_record(5, 5));
  preset(1, make_record(7, 71));
  preset(2, make_record(7, 72));
  SysInfoRecord flipped = make_record(9, 9);
  flipped.Param.NetApn[3] ^= 0x10;  // one payload bit: the CRC no longer matches
  preset(3, flipped);
  SysInfoRecord wrong_len = make_record(10, 10);
  wrong_len.Header.Len = 1333;
  wrong_len.Header.Crc = reference_crc(reinterpret_cast<const uint8_t*>(&wrong_len) + 8, sizeof wrong_len - 8);
  preset(4, wrong_len);
  SysInfoRecord zero_index = make_record(0, 1);
  preset(5, zero_index);
  open_store();
  SysInfoHeader header;
  SysInfoParam param;
  std::string log;
  EXPECT_EQ(read(header, param, &log), 1);
  EXPECT_EQ(header.Index, 7u);
  EXPECT_EQ(param.EmrgFlag, 71);
  EXPECT_NE(log.find("Read Vaild SysInfo,Offset=0x20000,Tag=0xaabbccde,Ver=1,Index=7,Len=1332"), std::string::npos);
  EXPECT_EQ(log.find("Index=9"), std::string::npos);
  EXPECT_EQ(log.find("Index=10"), std::string::npos);
}

TEST_F(SysInfoStore, UnchangedPayloadTouchesNoFlash) {
  open_store();
  const long programs = flash.chip().programs(), erases = flash.chip().erases();
  std::string log;
  EXPECT_EQ(write(SysInfoParam{}, &log), 1);  // empty partition, all-zero payload
  EXPECT_TRUE(system_line(lines_of(log).back(), "INFO", "No Need to Write ", "kqhal_WriteSysInfo"));
  SysInfoParam param{};
  param.FtpPort = 21;
  EXPECT_EQ(write(param), 1);
  const long programs_after = flash.chip().programs(), erases_after = flash.chip().erases();
  EXPECT_EQ(erases_after - erases, long{kSlots});
  EXPECT_EQ(write(param, &log), 1);  // the same payload again
  EXPECT_NE(log.find("No Need to Write "), std::string::npos);
  EXPECT_EQ(flash.chip().programs(), programs_after);
  EXPECT_EQ(flash.chip().erases(), erases_after);
  (void)programs;
}

TEST_F(SysInfoStore, FailedSlotsAreSkippedAndTheOthersStillWritten) {
  flash.chip().fail_erases(kSysInfoFirstBlock + 2);
  flash.chip().fail_programs(kSysInfoFirstBlock + 5);
  open_store();
  SysInfoParam param{};
  param.ExecFlag = 1;
  std::string log;
  EXPECT_EQ(write(param, &log), 1);
  EXPECT_TRUE(log.find("Flash EraseRegion Err,Offset=0x40000") != std::string::npos) << log;
  EXPECT_TRUE(log.find("Flash Write Err,Offset=0xa0000") != std::string::npos) << log;
  EXPECT_EQ(stored(7).Header.Index, 1u);
  SysInfoHeader header;
  SysInfoParam back;
  EXPECT_EQ(read(header, back), 1);
  EXPECT_EQ(back.ExecFlag, 1);
}

TEST_F(SysInfoStore, IndexAfterTheLastRestartsAtOneAndIsNeverLost) {
  preset(0, make_record(0xFFFFFFFFu, 3));
  open_store();
  SysInfoParam param{};
  param.EmrgFlag = 4;
  ASSERT_EQ(write(param), 1);
  SysInfoHeader header;
  SysInfoParam back;
  ASSERT_EQ(read(header, back), 1);
  EXPECT_EQ(header.Index, 1u);
  EXPECT_EQ(back.EmrgFlag, 4);
  param.EmrgFlag = 5;
  ASSERT_EQ(write(param), 1);
  ASSERT_EQ(read(header, back), 1);
  EXPECT_EQ(header.Index, 2u);
  EXPECT_EQ(back.EmrgFlag, 5);
}

// After a cut write the current record may live in slot 0 alone (index 6,
// flag 6) over older copies (index 5, flag 5). The next write must not
// erase that one copy first: cut at its first erase or program, the board
// would come back with the record from before the first cut.
TEST_F(SysInfoStore, AWriteErasesTheSlotsHoldingTheCurrentRecordLast) {
  preset(0, make_record(6, 6));
  for (uint32_t slot = 1; slot < kSlots; ++slot) preset(slot, make_record(5, 5));
  for (long cut : {1, 2}) {
    SCOPED_TRACE(cut);
    open_store();
    flash.chip().power_cut_after(cut);
    SysInfoParam param{};
    param.EmrgFlag = 7;
    write(param);
    output_of([&] { kqhal_NandClose(&h); });
    flash.reboot();
    open_store();
    SysInfoHeader header;
    SysInfoParam back;
    ASSERT_EQ(read(header, back), 1);
    EXPECT_EQ(back.EmrgFlag, 6) << "the record read before the write";
    EXPECT_EQ(stored(0).Header.Index, 6u);
    output_of([&] { kqhal_NandClose(&h); });
  }
  // Uncut, the write reaches every slot, slot 0 last.
  open_store();
  SysInfoParam param{};
  param.EmrgFlag = 7;
  std::string log;
  ASSERT_EQ(write(param, &log), 1);
  EXPECT_LT(log.find("Flash Write Done,Offset=0x20000"), log.find("Flash Write Done,Offset=0x0 ")) << log;
  for (uint32_t slot = 0; slot < kSlots; ++slot) EXPECT_EQ(stored(slot).Param.EmrgFlag, 7) << slot;
}

// Power lost after each single erase or program of one record write in
// turn: after the reboot the record read is the old one or the new one,
// whole, and the next write makes every slot agree.
TEST_F(SysInfoStore, PowerCutAtAnyStepLeavesTheOldOrTheNewRecord) {
  static constexpr uint32_t kCutSlots = 4;
  sim::ScopedBoard cut_board;
  sim::NandFlash cut_flash(*cut_board, sim::NandGeometry{.block_count = 8});
  cut_flash.add_partition(3, "sys.info", 0, kCutSlots);
  auto open_cut = [&] {
    NandHandle* opened = nullptr;
    output_of([&] { opened = kqhal_NandOpen("sys.info", 0); });
    return opened;
  };
  auto flag_of_current = [&](NandHandle* handle, uint32_t* index) {
    SysInfoHeader header;
    SysInfoParam param;
    int found = 0;
    output_of([&] { found = kqhal_ReadSysInfo(handle, &header, &param); });
    if (index) *index = header.Index;
    return found ? param.EmrgFlag : -1;
  };

  // Count the steps of one write: erase and program of every slot.
  long steps = 0;
  {
    NandHandle* handle = open_cut();
    ASSERT_NE(handle, nullptr);
    SysInfoParam param{};
    param.EmrgFlag = 10;
    output_of([&] { kqhal_WriteSysInfo(handle, &param); });  // the old record, index 1
    const long before = cut_flash.chip().programs() + cut_flash.chip().erases();
    param.EmrgFlag = 11;
    output_of([&] { kqhal_WriteSysInfo(handle, &param); });
    steps = cut_flash.chip().programs() + cut_flash.chip().erases() - before;
    output_of([&] { kqhal_NandClose(&handle); });
  }
  ASSERT_GE(steps, 2 * long{kCutSlots});

  for (long cut = 1; cut <= steps; ++cut) {
    SCOPED_TRACE(cut);
    // Back to the old record everywhere.
    NandHandle* handle = open_cut();
    ASSERT_NE(handle, nullptr);
    SysInfoParam param{};
    param.EmrgFlag = 20;
    output_of([&] { kqhal_WriteSysInfo(handle, &param); });
    ASSERT_EQ(flag_of_current(handle, nullptr), 20);

    cut_flash.chip().power_cut_after(cut);
    param.EmrgFlag = 21;
    output_of([&] { kqhal_WriteSysInfo(handle, &param); });
    output_of([&] { kqhal_NandClose(&handle); });
    cut_flash.reboot();

    handle = open_cut();
    ASSERT_NE(handle, nullptr);
    uint32_t index = 0;
    const int flag = flag_of_current(handle, &index);
    EXPECT_TRUE(flag == 20 || flag == 21) << "flag " << flag;
    param.EmrgFlag = 22;
    output_of([&] { kqhal_WriteSysInfo(handle, &param); });
    for (uint32_t slot = 0; slot < kCutSlots; ++slot) {
      SysInfoRecord r;
      memcpy(&r, cut_flash.chip().page_data(slot * kPagesPerBlock).data(), sizeof r);
      EXPECT_EQ(r.Param.EmrgFlag, 22) << "slot " << slot;
      EXPECT_EQ(r.Header.Index, index + 1) << "slot " << slot;
    }
    output_of([&] { kqhal_NandClose(&handle); });
  }
  EXPECT_EQ(cut_flash.chip().overprograms(), 0);
  EXPECT_EQ(cut_board->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal::mtd_test
