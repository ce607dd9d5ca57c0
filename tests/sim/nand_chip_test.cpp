// The flash semantics of the simulated NAND chip: bit-clearing programs, the
// over-program counter, erases, bad and reserved blocks, injected faults and
// the power cut that leaves one operation half done.
#include "sim/nand_chip.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kqhal::sim {
namespace {

// Drives a simulated NAND chip through program, erase and read, then checks return codes, stored
// bytes and counters. Every test builds its own chip from kSmall, so state carries over between
// the steps of a test but not from one test to the next. Pages are numbered across the whole chip:
// block b holds pages 4b to 4b+3, and the data area is 512 * 4 * 8 = 16384 bytes. Programs and
// erases return 0 or an errno value directly, not -1.
constexpr NandGeometry kSmall{.page_size = 512, .spare_size = 16, .pages_per_block = 4, .block_count = 8};

std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

bool all_equal(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

TEST(NandChip, ProgramsOnlyClearBitsAndCountsProgramsOfUnerasedPages) {
  NandChip chip(kSmall);
  EXPECT_TRUE(chip.block_erased(0));
  auto first = filled(512, 0xF0);
  auto spare = filled(4, 0x3C);
  // The last two arguments are the spare offset and length: 4 bytes from offset 2 fill spare bytes
  // 2 to 5, so byte 1 stays 0xFF.
  ASSERT_EQ(chip.program(1, first.data(), spare.data(), 2, 4), 0);
  EXPECT_TRUE(all_equal(chip.page_data(1), 0xF0));
  EXPECT_EQ(chip.page_spare(1)[1], 0xFF);
  EXPECT_EQ(chip.page_spare(1)[2], 0x3C);
  EXPECT_EQ(chip.overprograms(), 0);

  // Spare bytes still erased may be programmed later without harm.
  auto more_spare = filled(2, 0x00);
  // A null data pointer programs the spare area alone.
  ASSERT_EQ(chip.program(1, nullptr, more_spare.data(), 0, 2), 0);
  EXPECT_EQ(chip.overprograms(), 0);

  // A second data program of the page is a bug: counted, and bits only clear.
  auto second = filled(512, 0x0F);
  // The process-wide counter may already hold counts from other tests, so the check is on its
  // growth, not its value.
  long before = NandChip::overprograms_in_process();
  ASSERT_EQ(chip.program(1, second.data(), nullptr, 0, 0), 0);
  // Programming ANDs into the cells: 0xF0 & 0x0F = 0x00.
  EXPECT_TRUE(all_equal(chip.page_data(1), 0x00));
  EXPECT_EQ(chip.overprograms(), 1);
  EXPECT_EQ(NandChip::overprograms_in_process(), before + 1);
  EXPECT_EQ(chip.programs(), 3);

  ASSERT_EQ(chip.erase(0), 0);
  EXPECT_TRUE(chip.block_erased(0));
  EXPECT_EQ(chip.erases(), 1);
}

TEST(NandChip, BadAndReservedBlocksRefuseToErase) {
  NandChip chip(kSmall);
  chip.mark_bad(2);
  chip.reserve_for_bbt(7);
  EXPECT_EQ(chip.erase(2), EIO);
  EXPECT_EQ(chip.erase(7), EIO);
  EXPECT_EQ(chip.erase(3), 0);
  // Blocks run from 0 to 7, so 8 is a bad argument (EINVAL), unlike a block that exists but
  // refuses (EIO).
  EXPECT_EQ(chip.erase(8), EINVAL);
}

TEST(NandChip, InjectedFaultsFailForTheGivenNumberOfAttempts) {
  NandChip chip(kSmall);
  auto data = filled(512, 0x00);
  chip.fail_programs(1, 2);  // block 1 = pages 4..7
  EXPECT_EQ(chip.program(4, data.data(), nullptr, 0, 0), EIO);
  EXPECT_EQ(chip.program(5, data.data(), nullptr, 0, 0), EIO);
  EXPECT_TRUE(chip.block_erased(1)) << "a failed program leaves the page as it was";
  // The count of 2 belongs to the block, not to a page: pages 4 and 5 used it up, so the third
  // attempt passes.
  EXPECT_EQ(chip.program(6, data.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(chip.program(0, data.data(), nullptr, 0, 0), 0) << "other blocks are not affected";

  // Without a count the erase goes on failing until a count of 0 clears the fault.
  chip.fail_erases(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chip.erase(1), EIO);
  EXPECT_FALSE(chip.page_erased(6));
  chip.fail_erases(1, 0);
  EXPECT_EQ(chip.erase(1), 0);
}

TEST(NandChip, ReadsReportEccEventsOfEveryPageTouched) {
  NandChip chip(kSmall);
  chip.set_uncorrectable(1);
  chip.set_corrected_bits(2, 3);
  std::vector<uint8_t> out(1024);
  EccEvents events;
  // Bytes 256 to 1279 take half of page 0, all of page 1 and half of page 2. Even a partly read
  // page reports its events, and an uncorrectable page still returns 0, so callers must look at
  // the events.
  ASSERT_EQ(chip.read(256, out.data(), 1024, events), 0);  // pages 0, 1, 2
  EXPECT_EQ(events.failed, 1u);
  EXPECT_EQ(events.corrected, 3u);
  EXPECT_TRUE(all_equal(out, 0xFF)) << "the data is returned as stored";

  // Page 0 has no events and the total stays 1: a read adds to the caller's counts and does not
  // reset them.
  ASSERT_EQ(chip.read(0, out.data(), 256, events), 0);
  EXPECT_EQ(events.failed, 1u);
  EXPECT_EQ(chip.read(kSmall.size() - 1, out.data(), 2, events), EINVAL);
}

TEST(NandChip, PowerCutLeavesTheOperationHalfDoneAndTheFlashSurvivesPowerOn) {
  NandChip chip(kSmall);
  auto data = filled(512, 0x00);
  // The count includes the operation that is cut: the first program completes, the second stops
  // after 256 of its 512 bytes.
  chip.power_cut_after(2);
  ASSERT_EQ(chip.program(0, data.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(chip.program(1, data.data(), nullptr, 0, 0), EIO);
  EXPECT_FALSE(chip.powered());
  std::vector<uint8_t> out(512);
  EccEvents events;
  EXPECT_EQ(chip.read(0, out.data(), 512, events), EIO);
  EXPECT_EQ(chip.erase(3), EIO);

  chip.power_on();
  EXPECT_TRUE(all_equal(chip.page_data(0), 0x00));
  EXPECT_TRUE(all_equal(chip.page_data(1).first(256), 0x00));
  EXPECT_TRUE(all_equal(chip.page_data(1).subspan(256), 0xFF));

  // A cut erase erases only the first half of the block's pages.
  ASSERT_EQ(chip.program(3, data.data(), nullptr, 0, 0), 0);
  chip.power_cut_after(1);
  EXPECT_EQ(chip.erase(0), EIO);
  chip.power_on();
  EXPECT_TRUE(chip.page_erased(0));
  EXPECT_TRUE(chip.page_erased(1));
  EXPECT_FALSE(chip.page_erased(3));
  EXPECT_EQ(chip.erase(0), 0) << "power_on cancelled the cut";
  EXPECT_TRUE(chip.block_erased(0));
}

}  // namespace
}  // namespace kqhal::sim
