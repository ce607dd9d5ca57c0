/*
 * Puts a simulated NAND chip under the bad-block manager and gives tests two ways to look at it:
 * around the manager, by reading or presetting chip pages directly, and through it, by registering
 * a region or recording its flash calls. SetUp opens both partitions, initialises the manager and
 * then registers the callback table; TearDown releases the manager before the partitions and then
 * checks for leftovers. Printed output is captured, so that tests can match it with the line
 * helpers at the end.
 */
#include "bbm_test_support.h"

#include <ctype.h>
#include <stdio.h>

#include "badblock/mtd_callbacks.h"

namespace kqhal::bbm_test {

BbmTest::BbmTest() : flash(*board, sim::NandGeometry{.pages_per_block = kPagesPerBlock, .block_count = 256}) {
  flash.add_partition(3, "sys.info", 0, kRawFirstBlock);
  flash.add_partition(kRawMtd, "raw", kRawFirstBlock, 256 - kRawFirstBlock);
}

void BbmTest::SetUp() {
  ASSERT_EQ(Mtd_Open("raw"), kRawMtd);
  ASSERT_EQ(Mtd_Open("sys.info"), 3);
  output_of([] { nandbbm_Init(); });
  ASSERT_EQ(nandbbm_RegisterCallBack(&bbm::mtd_callbacks()), 1);
}

void BbmTest::TearDown() {
  // The manager goes first, while the partitions it works on are still open. The leak checks hold
  // only after both steps.
  output_of([] { nandbbm_Deinit(); });
  for (MtdItem* item : Mtd_pItems) {
    if (item) output_of([&] { Mtd_Close(static_cast<int>(item->part.index)); });
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
  EXPECT_EQ(flash.chip().overprograms(), 0) << "this test programmed pages that were not erased";
}

std::vector<uint8_t> BbmTest::raw_bytes(uint32_t offset, uint32_t len) const {
  std::vector<uint8_t> out;
  for (uint32_t at = offset; at < offset + len;) {
    auto page = flash.chip().page_data(chip_page(at));
    // A piece ends at the page end or at the end of the range: 2048 bytes from offset 1024 are
    // taken as 1024 from page 0 and 1024 from page 1.
    uint32_t column = at % kPage, n = std::min(kPage - column, offset + len - at);
    out.insert(out.end(), page.begin() + column, page.begin() + column + n);
    at += n;
  }
  return out;
}

std::vector<uint8_t> BbmTest::raw_spare(uint32_t offset) const {
  auto spare = flash.chip().page_spare(chip_page(offset));
  return {spare.begin(), spare.end()};
}

void BbmTest::preset(uint32_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) {
  flash.chip().preset_page(chip_page(offset), data, spare);
}

RegionInfo region_info(uint8_t region_ver) {
  RegionInfo r{};
  r.FlashId = kFlashId;
  r.RegionVer = region_ver;
  r.BlockSize = kBlock;
  r.PageSize = kPage;
  r.BegAddr = 0;
  r.Len = kRegionBlocks * kBlock;
  return r;
}

Region codec_region(uint8_t region_ver) { return {kFlashId, region_ver, kBlock, kPage, 0, kRegionBlocks * kBlock}; }

int RegionTest::add_region(const RegionInfo& region) {
  int result = -1;
  log = output_of([&] { result = nandbbm_AddFlashRegion(&region); });
  return result;
}

NandBbmInfo* RegionTest::table() const {
  NandBbmInfo* info = nullptr;
  // One byte at address 0 is enough to find the region, which starts there. A test that edits the
  // returned table changes the live mapping.
  output_of([&] { info = TNandBbm_GetInfo(kFlashId, 0, 1); });
  return info;
}

void RegionTest::store_copy(uint32_t k, const std::vector<uint8_t>& bytes) {
  preset((kSaveBlock + k) * kBlock, bytes);
}

std::vector<uint8_t> RegionTest::stored_copy(uint32_t k) const { return raw_bytes((kSaveBlock + k) * kBlock, kPage); }

namespace {

// The recording slots are plain function pointers and cannot capture a CallLog, so they find it
// here. This allows one live CallLog at a time.
CallLog* g_log = nullptr;

void record(const char* what, uint32_t addr) {
  char line[32];
  snprintf(line, sizeof line, "%s 0x%x", what, addr);
  g_log->calls.push_back(line);
}

}  // namespace

CallLog::CallLog() {
  g_log = this;
  NandBbmCallBack table = bbm::mtd_callbacks();
  table.erase_region = [](int id, uint32_t addr, uint32_t len) {
    // Recorded before the call is passed on, so an attempt that fails is listed too.
    record("erase", addr);
    return bbm::mtd_callbacks().erase_region(id, addr, len);
  };
  table.write = [](int id, uint32_t addr, const void* data, uint32_t len) {
    record("write", addr);
    return bbm::mtd_callbacks().write(id, addr, data, len);
  };
  table.write_with_spare = [](int id, uint32_t addr, const void* data, uint32_t len, const void* spare,
                              uint32_t spare_len) {
    record("spare", addr);
    return bbm::mtd_callbacks().write_with_spare(id, addr, data, len, spare, spare_len);
  };
  nandbbm_RegisterCallBack(&table);
}

CallLog::~CallLog() {
  // The recording slots are taken out before the pointer they use is cleared.
  nandbbm_RegisterCallBack(&bbm::mtd_callbacks());
  g_log = nullptr;
}

std::vector<std::string> lines_from(const std::string& output, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(output)) {
    if (size_t at = line.find(text); at != std::string::npos) found.push_back(line.substr(at));
  }
  return found;
}

std::vector<std::string> lines_starting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(output)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  // The remainder stays within 0-250, so no byte looks erased. The period of 251 does not divide a
  // page: with seed 0 the second page starts at 29, so swapped pages would show.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

bool is_bbm_line(const std::string& line, const std::string& message, const std::string& func) {
  const std::string head = message + " Func=" + func + " line=";
  // At least one character must remain between the head and the line end.
  if (line.size() <= head.size() + 2 || line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
  std::string number = line.substr(head.size(), line.size() - 2 - head.size());
  if (number.empty()) return false;
  for (char c : number) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kqhal::bbm_test
