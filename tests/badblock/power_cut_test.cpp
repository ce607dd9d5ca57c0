// Power cuts during a block replacement: whichever program or erase of the
// move onto a spare and of the table update the power fails at, the board
// reboots into the previous or the new table generation, never a damaged
// one; the pages written before the cut, in front of the failed write and
// behind it, are readable through it, and the new table is only found once
// the spare holds the write too. The stored copies are judged by the
// test's own codec.
#include "badblock/mtd_callbacks.h"
#include "bbm_test_support.h"

namespace kqhal::bbm_test {
namespace {

class PowerCutTest : public RegionTest {
 protected:
  static uint32_t page_addr(uint32_t lblk, uint32_t page) { return lblk * kBlock + page * kPage; }
  long operations() const { return flash.chip().programs() + flash.chip().erases(); }
  uint32_t write(uint32_t addr, const std::vector<uint8_t>& data) {
    uint32_t result = 0;
    log = output_of([&] { result = nandbbm_FlashWriteData(kFlashId, addr, data.data(), data.size()); });
    return result;
  }
  // What a process does after the board restarts: open the partitions and
  // set the manager up again.
  void restart_manager() {
    output_of([] {
      nandbbm_Deinit();
      for (int id : {3, kRawMtd}) Mtd_Close(id);
    });
    ASSERT_EQ(Mtd_Open("raw"), kRawMtd);
    ASSERT_EQ(Mtd_Open("sys.info"), 3);
    output_of([] { nandbbm_Init(); });
    ASSERT_EQ(nandbbm_RegisterCallBack(&bbm::mtd_callbacks()), 1);
    ASSERT_EQ(add_region(), 1);
  }
  std::vector<uint8_t> read(uint32_t addr, uint32_t len) {
    std::vector<uint8_t> out(len);
    output_of([&] { EXPECT_EQ(nandbbm_FlashReadData(kFlashId, addr, out.data(), len), len); });
    return out;
  }
  std::vector<uint8_t> table_bytes() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(table());
    return {bytes, bytes + 32 + 4 * kSpares};
  }
};

TEST_F(PowerCutTest, EveryCutDuringAReplacementRebootsIntoAWholeGenerationWithTheDataReadable) {
  ASSERT_EQ(add_region(), 1);
  // Generation 1: logical block 9 already lives on spare 0.
  auto block9 = pattern(kPage, 1);
  flash.chip().fail_programs(chip_block(9 * kBlock));
  ASSERT_EQ(write(page_addr(9, 0), block9), kPage);
  flash.chip().fail_programs(chip_block(9 * kBlock), 0);
  // Logical block 5 holds two pages in front of its third and one behind
  // it; then its third page stops programming.
  auto front = pattern(2 * kPage, 2), data = pattern(kPage, 3), back = pattern(kPage, 4);
  ASSERT_EQ(write(page_addr(5, 0), front), 2 * kPage);
  ASSERT_EQ(write(page_addr(5, 3), back), kPage);
  flash.chip().fail_page_programs(chip_page(page_addr(5, 2)));

  Table gen1, gen2;
  gen1.page_id = 1;
  gen1.region = codec_region();
  gen1.bad_blk_cnt = 1;
  gen1.entries = {{2, 1, 9}, {}, {}};
  gen2 = gen1;
  gen2.page_id = 2;
  gen2.bad_blk_cnt = 2;
  gen2.entries[1] = {2, 1, 5};
  ASSERT_EQ(table_bytes(), encode_table(gen1));

  // A run without a cut shows the operations of the write: the first
  // program, which fails (the block holds pages outside the write, so it
  // is not retried in place: nothing erases it), then the spare's erase,
  // the two front pages, the write, the page behind, and last the table
  // update (erase and one page for each of four copies).
  const sim::NandChip before = flash.chip();
  const long start = operations();
  ASSERT_EQ(write(page_addr(5, 2), data), kPage);
  const long total = operations() - start;
  ASSERT_EQ(total, 1 + 1 + 2 + 1 + 1 + 8);
  ASSERT_EQ(table_bytes(), encode_table(gen2));
  // Every operation, the first program included.
  const long first_cut = 1;
  // The first copy of the new table: its erase, its program.
  const long copy0 = 1 + 1 + 2 + 1 + 1 + 1;

  for (long cut = first_cut; cut <= total; ++cut) {
    SCOPED_TRACE("power cut at operation " + std::to_string(cut));
    flash.chip() = before;
    restart_manager();
    ASSERT_EQ(table()->PageId, 1u);
    flash.chip().power_cut_after(cut);
    const bool acknowledged = write(page_addr(5, 2), data) == kPage;
    EXPECT_FALSE(flash.chip().powered());
    // Success once a first copy of the new table was complete.
    EXPECT_EQ(acknowledged, cut > copy0 + 1);

    flash.reboot();
    restart_manager();
    const uint32_t loaded = table()->PageId;
    ASSERT_TRUE(loaded == 1 || loaded == 2) << loaded;
    EXPECT_EQ(table_bytes(), encode_table(loaded == 1 ? gen1 : gen2)) << "a whole generation";
    // Copy 0 is the first written (every copy held generation 1): the new
    // generation exactly when its program reached the table's bytes (a cut
    // program sets the first half of the page).
    EXPECT_EQ(loaded == 2, cut > copy0) << "the new table once copy 0 was written";
    int valid = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      auto copy = decoded_copy(k);
      if (!copy) continue;
      ++valid;
      EXPECT_TRUE(copy->page_id == 1 || copy->page_id == 2) << "copy " << k;
      EXPECT_EQ(encode_table(*copy), encode_table(copy->page_id == 1 ? gen1 : gen2)) << "copy " << k;
    }
    EXPECT_GE(valid, 3) << "a cut damages at most the copy being written";
    EXPECT_EQ(read(page_addr(9, 0), kPage), block9);
    EXPECT_EQ(read(page_addr(5, 0), 2 * kPage), front);
    EXPECT_EQ(read(page_addr(5, 3), kPage), back);
    if (loaded == 2) {
      EXPECT_EQ(read(page_addr(5, 2), kPage), data) << "the new table names a spare holding the write";
    }

    // Life goes on: the write, repeated unless acknowledged, lands and the
    // block reads back whole.
    if (!acknowledged) {
      EXPECT_EQ(write(page_addr(5, 2), data), kPage);
    }
    auto whole = read(page_addr(5, 0), kBlock);
    EXPECT_TRUE(std::equal(front.begin(), front.end(), whole.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), whole.begin() + 2 * kPage));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), whole.begin() + 3 * kPage));
  }
}

}  // namespace
}  // namespace kqhal::bbm_test
