// A replacement's front copy never carries a bad-block marker onto the
// spare. The kernel keeps a block's marker in spare bytes 0-1 of its first
// two pages and scans them when it attaches the chip; the copy takes 16
// spare bytes of every page from the failed block, so a marker there (a
// block the kernel knows bad, or bytes that read as one) would make the
// good spare look bad after the next start. Found on Linux's own NAND
// driver (tests/vm/nandbbm_vm_test.cpp); here on the simulated board, for
// a block the kernel knows bad (whose write is not even checked for data
// outside it: no memory to read with) and for a good block whose spare
// bytes read as a marker.
#include "badblock/mtd_callbacks.h"
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

class MarkerCopyTest : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    ASSERT_EQ(add_region(), 1);
    // The library's own table, with an allocator that can be told to fail.
    NandBbmCallBack table = bbm::mtd_callbacks();
    table.malloc = [](uint32_t size) -> void* {
      if (refused_allocations > 0) {
        --refused_allocations;
        return nullptr;
      }
      return bbm::mtd_callbacks().malloc(size);
    };
    nandbbm_RegisterCallBack(&table);
  }
  static uint32_t page_addr(uint32_t lblk, uint32_t page) { return lblk * kBlock + page * kPage; }
  static inline int refused_allocations = 0;
};

// Spare bytes whose marker bytes hold `marker` and the rest a tag.
std::vector<uint8_t> spare_with_marker(uint8_t marker, uint8_t seed) {
  std::vector<uint8_t> spare = pattern(16, seed);
  spare[0] = spare[1] = marker;
  return spare;
}

TEST_F(MarkerCopyTest, TheSpareTakesThePagesAndTagsButNoMarker) {
  struct Case {
    const char* source;
    bool kernel_bad;  // the block is bad to the kernel, and the retry has no memory
  };
  const Case cases[] = {{"a block bad to the kernel", true}, {"a good block", false}};
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].source);
    const uint32_t lblk = 20 + i;
    const std::vector<uint8_t> front = pattern(3 * kPage, static_cast<uint8_t>(10 + i));
    const std::vector<std::vector<uint8_t>> spares = {spare_with_marker(0x00, 1), spare_with_marker(0x00, 2),
                                                      spare_with_marker(0x5A, 3)};
    for (uint32_t page = 0; page < 3; ++page) {
      preset(page_addr(lblk, page), {front.begin() + page * kPage, front.begin() + (page + 1) * kPage},
             spares[page]);
    }
    if (cases[i].kernel_bad) {
      flash.chip().mark_bad(chip_block(page_addr(lblk, 0)));
      refused_allocations = 1;
    }
    flash.chip().fail_page_programs(chip_page(page_addr(lblk, 3)));
    const std::vector<uint8_t> data = pattern(kPage, 30);
    uint32_t written = 0;
    log = output_of([&] { written = nandbbm_FlashWriteData(kFlashId, page_addr(lblk, 3), data.data(), kPage); });
    ASSERT_EQ(written, kPage) << log;
    EXPECT_EQ(lines_from(log, "CNandBbm:FlashWriteData,malloc Err").size(), cases[i].kernel_bad ? 1u : 0u);
    const uint32_t spare = kMapStart + i * kBlock;
    ASSERT_EQ(TNandBbm_GetPhyAddr(table(), page_addr(lblk, 0)), spare);
    std::vector<uint8_t> all = front;
    all.insert(all.end(), data.begin(), data.end());
    EXPECT_EQ(raw_bytes(spare, 4 * kPage), all);
    for (uint32_t page = 0; page < 3; ++page) {
      SCOPED_TRACE(page);
      const std::vector<uint8_t> stored = raw_spare(spare + page * kPage);
      // The marker bytes of the first two pages stay erased; the rest of
      // the 16 bytes, and the bytes 0-1 of later pages, as they were.
      const uint8_t expected_marker = page < 2 ? 0xFF : 0x5A;
      EXPECT_EQ(stored[0], expected_marker);
      EXPECT_EQ(stored[1], expected_marker);
      EXPECT_TRUE(std::equal(spares[page].begin() + 2, spares[page].end(), stored.begin() + 2));
    }
  }
  flash.reboot();
  for (uint32_t i = 0; i < 2; ++i) EXPECT_FALSE(flash.chip().is_bad(chip_block(kMapStart + i * kBlock))) << i;
}

}  // namespace
}  // namespace kqhal::bbm_test
