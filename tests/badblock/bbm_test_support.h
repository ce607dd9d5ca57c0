// The board every bad-block manager test runs on, and helpers to read what
// the manager prints.
//
// The chip has 2048-byte pages, 4 pages a block (8 KiB blocks) and 256
// blocks: mtd3 "sys.info" is blocks 0-3, mtd15 "raw" blocks 4-255. The
// manager reaches "raw" through the library's own callback table, as flash
// id 11.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtd.h"
#include "nandbbm.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "support/nand_checks.h"
#include "support/stdout_capture.h"
#include "table_codec.h"

namespace kqhal::bbm_test {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPagesPerBlock = 4;
constexpr uint32_t kBlock = kPage * kPagesPerBlock;
constexpr int kFlashId = 11;
constexpr int kRawMtd = 15;
constexpr uint32_t kRawFirstBlock = 4;

class BbmTest : public ::testing::Test {
 protected:
  BbmTest();
  // Opens "raw" and "sys.info", initialises the manager and registers the
  // library's own callback table.
  void SetUp() override;
  // Releases the manager's regions and the MTD items, then checks that no
  // descriptor, allocation or over-programmed page is left behind.
  void TearDown() override;

  // Chip page and block of a byte offset inside "raw".
  static uint32_t chip_page(uint32_t raw_offset) { return kRawFirstBlock * kPagesPerBlock + raw_offset / kPage; }
  static uint32_t chip_block(uint32_t raw_offset) { return kRawFirstBlock + raw_offset / kBlock; }
  // The stored bytes of "raw" (no ECC, no counters).
  std::vector<uint8_t> raw_bytes(uint32_t offset, uint32_t len) const;
  std::vector<uint8_t> raw_spare(uint32_t offset) const;
  // Puts a page on the flash as if it had been written before the test.
  void preset(uint32_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare = {});

  sim::ScopedBoard board;
  sim::NandFlash flash;
};

// The region most tests register on "raw": 234 blocks from offset 0, so
// 227 logical blocks (0-226), 3 spares (blocks 227-229) and the table
// copies in blocks 230-233; TotalLen 44.
constexpr uint32_t kRegionBlocks = 234;
constexpr uint32_t kSpares = 3;
constexpr uint32_t kMapBlock = 227;
constexpr uint32_t kSaveBlock = 230;
constexpr uint32_t kMapStart = kMapBlock * kBlock;

RegionInfo region_info(uint8_t region_ver = 1);
// The same region as the independent table codec describes it.
Region codec_region(uint8_t region_ver = 1);

// A fixture with helpers around the region above.
class RegionTest : public BbmTest {
 protected:
  // Registers `region`; its output is kept in `log`.
  int add_region(const RegionInfo& region = region_info());
  // The registered table of the region, or null.
  NandBbmInfo* table() const;
  // Stores `bytes` as table copy k, as if written before the test.
  void store_copy(uint32_t k, const std::vector<uint8_t>& bytes);
  // The first page of table copy k as stored, and its decoding.
  std::vector<uint8_t> stored_copy(uint32_t k) const;
  std::optional<Table> decoded_copy(uint32_t k) const { return decode_table(stored_copy(k)); }

  std::string log;
};

// While a CallLog lives, the manager's flash changes are recorded in order
// ("erase 0x2000", "write 0x2800", "spare 0x3000": erase_region, write and
// write_with_spare with their addresses) on their way to the library's own
// callback table, which it registers with the recording slots.
class CallLog {
 public:
  CallLog();
  ~CallLog();  // registers the library's own table again
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;
  std::vector<std::string> calls;
};

using test::output_of;

using test::lines_of;
// The lines that contain `text`, each from where `text` starts (the MTD
// layer prints some messages bare, without a line end, in front of them).
std::vector<std::string> lines_from(const std::string& output, const std::string& text);
// The lines that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& output, const std::string& prefix);

// `count` bytes of a pattern that is nowhere 0xFF.
std::vector<uint8_t> pattern(size_t count, uint8_t seed = 0);

// True when `line` is exactly "<message> Func=<func> line=<n>\r\n".
bool is_bbm_line(const std::string& line, const std::string& message, const std::string& func);

MATCHER_P2(IsBbmLine, message, func, std::string(message) + " Func=" + func + " line=<n>") {
  return is_bbm_line(arg, message, func);
}

}  // namespace kqhal::bbm_test
