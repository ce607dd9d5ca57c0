// The flash semantics of the simulated NAND chip: the spare layout with the
// ECC codes every data program writes, ECC accounting per step, bit-clearing
// programs and the over-program counter, erases, bad-block markers, injected
// faults with what they leave behind, and the power cut that tears one
// operation.
#include "sim/nand/nand_chip.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "sim/nand/nand_ecc.h"

namespace kqhal::sim {
namespace {

// 512-byte pages of two ECC steps; the spare: marker 0-1, free 2-9, ECC 10-15.
constexpr NandGeometry kSmall{.page_size = 512,
                              .spare_size = 16,
                              .pages_per_block = 4,
                              .block_count = 8,
                              .subpage_size = 256,
                              .layout = {.marker_bytes = 2, .free_offset = 2, .free_length = 8, .ecc_offset = 10}};

std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

std::vector<uint8_t> counting(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  // Not a permutation of each 256 bytes, whose codes could all be FF FF FF.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed + 1) ^ (i * i >> 5));
  return v;
}

bool all_equal(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

std::vector<uint8_t> read_back(NandChip& chip, uint64_t address, size_t len, EccEvents& events) {
  std::vector<uint8_t> out(len);
  EXPECT_EQ(chip.read(address, out.data(), len, events), 0);
  return out;
}

TEST(NandEcc, CodesOfKnownStepsAndEverySingleFlipCorrected) {
  uint8_t code[3];
  auto erased = filled(256, 0xFF);
  hamming_compute(erased.data(), 256, code);
  EXPECT_EQ(std::vector<uint8_t>(code, code + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  auto one = filled(256, 0x00);
  one[0] = 0x01;  // odd byte at index 0, bit 0: every "clear" parity set
  hamming_compute(one.data(), 256, code);
  EXPECT_EQ(std::vector<uint8_t>(code, code + 3), (std::vector<uint8_t>{0xAA, 0xAA, 0xAB}));

  for (uint32_t step : {256u, 512u}) {
    auto data = counting(step);
    uint8_t stored[3];
    hamming_compute(data.data(), step, stored);
    for (uint32_t bit = 0; bit < step * 8; ++bit) {
      auto damaged = data;
      damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      ASSERT_EQ(hamming_correct(damaged.data(), step, stored), EccResult::kCorrected) << step << " bit " << bit;
      ASSERT_EQ(damaged, data) << step << " bit " << bit;
    }
    auto two = data;
    two[3] ^= 0x01;
    two[200] ^= 0x80;
    EXPECT_EQ(hamming_correct(two.data(), step, stored), EccResult::kUncorrectable);
    uint8_t flipped_code[3] = {stored[0], static_cast<uint8_t>(stored[1] ^ 0x04), stored[2]};
    auto clean = data;
    EXPECT_EQ(hamming_correct(clean.data(), step, flipped_code), EccResult::kCorrected);
    EXPECT_EQ(clean, data);
  }
}

TEST(NandChip, DataProgramsWriteTheEccCodesBesideTheGivenSpareBytes) {
  NandChip chip;  // 2048 + 64: marker 0-1, free 2-39, ECC 40-63
  auto data = counting(2048);
  auto spare = filled(64, 0x5A);
  ASSERT_EQ(chip.program(0, data.data(), spare.data(), 0, 64), 0);
  auto stored = chip.page_spare(0);
  EXPECT_TRUE(all_equal(std::span<const uint8_t>(stored).first(40), 0x5A)) << "bytes 0-39 as given";
  for (uint32_t step = 0; step < 8; ++step) {
    uint8_t code[3];
    hamming_compute(data.data() + step * 256, 256, code);
    EXPECT_TRUE(std::equal(code, code + 3, stored.begin() + 40 + step * 3)) << "step " << step;
  }
  // A data program without spare bytes still leaves the spare written.
  ASSERT_EQ(chip.program(1, data.data(), nullptr, 0, 0), 0);
  EXPECT_TRUE(all_equal(std::span<const uint8_t>(chip.page_spare(1)).first(40), 0xFF));
  EXPECT_FALSE(all_equal(chip.page_spare(1), 0xFF));
  EXPECT_EQ(chip.overprograms(), 0);
  EXPECT_THROW(NandChip(NandGeometry{.ecc_step_size = 128}), std::invalid_argument);
  EXPECT_THROW(NandChip(NandGeometry{.layout = {.ecc_offset = 41}}), std::invalid_argument);
}

TEST(NandChip, ReadsCountEccStepsAndReturnDamageAsTheCodesDictate) {
  NandChip chip(kSmall);
  auto data = counting(512);
  for (uint32_t page = 0; page < 4; ++page) ASSERT_EQ(chip.program(page, data.data(), nullptr, 0, 0), 0);
  chip.set_uncorrectable(1);
  chip.set_corrected_bits(2, 1);
  EccEvents events;
  auto whole = read_back(chip, 512, 1024, events);  // pages 1 and 2
  EXPECT_EQ(events.failed, 2u) << "both steps of the lost page";
  EXPECT_EQ(events.corrected, 1u);
  EXPECT_NE(std::vector<uint8_t>(whole.begin(), whole.begin() + 512), data) << "a lost page is garbage";
  EXPECT_EQ(std::vector<uint8_t>(whole.begin() + 512, whole.end()), data) << "a corrected page is right";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.page_data(1).begin())) << "reads leave the cells alone";

  // Only the steps a read touches are checked.
  events = {};
  read_back(chip, 512, 100, events);
  EXPECT_EQ(events.failed, 1u);

  // Damage in the cells: one flipped bit is corrected, two are not.
  chip.flip_bits(3, 10, 0x04);
  chip.flip_bits(3, 300, 0x01);
  chip.flip_bits(3, 301, 0x01);
  events = {};
  auto damaged = read_back(chip, 3 * 512, 512, events);
  EXPECT_EQ(events.corrected, 1u);
  EXPECT_EQ(events.failed, 1u);
  EXPECT_TRUE(std::equal(damaged.begin(), damaged.begin() + 256, data.begin()));
  EXPECT_EQ(chip.read(kSmall.size() - 1, whole.data(), 2, events), EINVAL);
}

TEST(NandChip, ProgramsOnlyClearBitsAndProgrammingOverWrittenBitsIsCountedAndReadsDamaged) {
  NandChip chip(kSmall);
  auto first = counting(512);
  ASSERT_EQ(chip.program(1, first.data(), nullptr, 0, 0), 0);
  // Free spare bytes still erased may be programmed later without harm.
  auto tag = filled(4, 0x3C);
  ASSERT_EQ(chip.program(1, nullptr, tag.data(), 2, 4), 0);
  EXPECT_EQ(chip.page_spare(1)[2], 0x3C);
  // A half page written into the erased half of a page is no over-program.
  auto half = filled(512, 0xFF);
  NandChip halves(kSmall);
  std::fill(half.begin(), half.begin() + 256, 0x11);
  ASSERT_EQ(halves.program(0, half.data(), nullptr, 0, 0), 0);
  std::fill(half.begin(), half.end(), 0x22);
  std::fill(half.begin(), half.begin() + 256, 0xFF);
  ASSERT_EQ(halves.program(0, half.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(halves.overprograms(), 0);
  EccEvents clean;
  read_back(halves, 0, 512, clean);
  EXPECT_EQ(clean.failed + clean.corrected, 0u);
  EXPECT_EQ(chip.overprograms(), 0);

  // A second data program over written bits is a bug: counted, bits only
  // clear, and the codes no longer match what the cells hold.
  auto second = counting(512, 0x40);
  long before = NandChip::overprograms_in_process();
  ASSERT_EQ(chip.program(1, second.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(chip.page_data(1)[5], first[5] & second[5]);
  EXPECT_EQ(chip.overprograms(), 1);
  EXPECT_EQ(NandChip::overprograms_in_process(), before + 1);
  EXPECT_EQ(chip.programs(), 3);
  EccEvents events;
  read_back(chip, 512, 512, events);
  EXPECT_GT(events.failed + events.corrected, 0u);

  ASSERT_EQ(chip.erase(0), 0);
  EXPECT_TRUE(chip.block_erased(0));
  EXPECT_EQ(chip.erases(), 1);
}

TEST(NandChip, BadBlocksCarryTheirMarkerAndRefuseToErase) {
  NandChip chip(kSmall);
  auto data = counting(512);
  ASSERT_EQ(chip.program(9, data.data(), nullptr, 0, 0), 0);
  chip.mark_bad(2);
  chip.reserve_for_bbt(7);
  EXPECT_EQ(chip.page_spare(8)[0], 0x00) << "the marker in the first two pages";
  EXPECT_EQ(chip.page_spare(9)[0], 0x00);
  EXPECT_EQ(chip.erase(2), EIO);
  EXPECT_EQ(chip.erase(7), EIO);
  EXPECT_EQ(chip.erase(3), 0);
  EXPECT_EQ(chip.erase(8), EINVAL);

  // The boot scan finds markers written through the spare.
  uint8_t marker = 0x00;
  ASSERT_EQ(chip.program(12, nullptr, &marker, 0, 1), 0);  // block 3
  EXPECT_FALSE(chip.is_bad(3));
  chip.scan_bad_blocks();
  EXPECT_TRUE(chip.is_bad(3));
  EXPECT_FALSE(chip.is_bad(4));
  // A marker in the second page counts too.
  ASSERT_EQ(chip.program(17, nullptr, &marker, 0, 1), 0);  // block 4, page 1
  chip.scan_bad_blocks();
  EXPECT_TRUE(chip.is_bad(4));
}

TEST(NandChip, InjectedFaultsFailForTheGivenAttemptsLeavingNothingAllOrHalfDone) {
  NandChip chip(kSmall);
  auto data = filled(512, 0x00);
  chip.fail_programs(1, 2);  // block 1 = pages 4..7
  EXPECT_EQ(chip.program(4, data.data(), nullptr, 0, 0), EIO);
  EXPECT_EQ(chip.program(5, data.data(), nullptr, 0, 0), EIO);
  EXPECT_TRUE(chip.block_erased(1)) << "by default a failed program leaves the page as it was";
  EXPECT_EQ(chip.program(6, data.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(chip.program(0, data.data(), nullptr, 0, 0), 0) << "other blocks are not affected";

  chip.fail_programs(2, 1, FaultEffect::kDone);
  EXPECT_EQ(chip.program(8, data.data(), nullptr, 0, 0), EIO);
  EXPECT_TRUE(all_equal(chip.page_data(8), 0x00)) << "done, then failed";
  EccEvents events;
  read_back(chip, 8 * 512, 512, events);
  EXPECT_EQ(events.failed, 0u);
  chip.fail_programs(2, 1, FaultEffect::kHalfDone);
  auto varied = counting(512);
  EXPECT_EQ(chip.program(9, varied.data(), nullptr, 0, 0), EIO);
  EXPECT_TRUE(std::equal(varied.begin(), varied.begin() + 256, chip.page_data(9).begin()));
  EXPECT_TRUE(all_equal(std::span<const uint8_t>(chip.page_data(9)).subspan(256), 0xFF));
  read_back(chip, 9 * 512, 512, events);
  // The torn step lacks its code: against FF FF FF its data looks like one
  // flipped bit (odd overall parity) or like worse damage; the erased step
  // behind it reads clean.
  EXPECT_EQ(events.failed + events.corrected, 1u);

  chip.fail_page_programs(13);  // block 3, page 1 only
  EXPECT_EQ(chip.program(12, varied.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(chip.program(13, varied.data(), nullptr, 0, 0), EIO);
  EXPECT_EQ(chip.program(14, varied.data(), nullptr, 0, 0), 0);
  EXPECT_TRUE(chip.page_erased(13));

  chip.fail_erases(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chip.erase(1), EIO);
  EXPECT_FALSE(chip.page_erased(6));
  chip.fail_erases(1, 0);
  EXPECT_EQ(chip.erase(1), 0);
  ASSERT_EQ(chip.program(4, data.data(), nullptr, 0, 0), 0);
  ASSERT_EQ(chip.program(7, data.data(), nullptr, 0, 0), 0);
  chip.fail_erases(1, 1, FaultEffect::kHalfDone);
  EXPECT_EQ(chip.erase(1), EIO);
  EXPECT_TRUE(chip.page_erased(4));
  EXPECT_FALSE(chip.page_erased(7));
  chip.fail_erases(1, 1, FaultEffect::kDone);
  EXPECT_EQ(chip.erase(1), EIO);
  EXPECT_TRUE(chip.block_erased(1));
}

TEST(NandChip, PowerCutTearsTheOperationAndTheFlashSurvivesPowerOn) {
  NandChip chip(kSmall);
  auto data = filled(512, 0x00);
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
  EXPECT_TRUE(all_equal(std::span<const uint8_t>(chip.page_data(1)).first(256), 0x00));
  EXPECT_TRUE(all_equal(std::span<const uint8_t>(chip.page_data(1)).subspan(256), 0xFF));
  EXPECT_TRUE(all_equal(chip.page_spare(1), 0xFF)) << "the codes were never written";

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


// The erase cycle at which each block of a worn chip first fails a program
// or an erase (a program of page 0 after every erase), up to `limit`.
std::vector<uint64_t> first_failures(NandChip& chip, uint64_t limit) {
  std::vector<uint64_t> at(chip.geometry().block_count, 0);
  const auto data = counting(chip.geometry().page_size);
  for (uint32_t b = 0; b < chip.geometry().block_count; ++b) {
    while (at[b] == 0 && chip.erase_cycles(b) < limit) {
      const int erased = chip.erase(b);
      if (erased != 0 || chip.program(b * chip.geometry().pages_per_block, data.data(), nullptr, 0, 0) != 0) {
        at[b] = chip.erase_cycles(b);
      }
    }
  }
  return at;
}

TEST(NandChip, WearFailsProgramsAndErasesPastTheEnduranceEverMoreOftenAndReplaysBySeed) {
  NandGeometry g = kSmall;
  g.block_count = 100;
  NandChip fresh(g);
  EXPECT_EQ(first_failures(fresh, 1100), std::vector<uint64_t>(g.block_count, 0)) << "no wear unless set";
  EXPECT_EQ(fresh.erase_cycles(7), 1100u);

  const WearModel model{.endurance = 1000, .spread = 100, .seed = 42};
  EXPECT_EQ(model.failure_probability(1000), 0.0);
  EXPECT_NEAR(model.failure_probability(1010), 1 - std::exp(-0.01), 1e-12);
  EXPECT_NEAR(model.failure_probability(1100), 1 - std::exp(-1.0), 1e-12);
  NandChip worn(g);
  worn.set_wear(model);
  const std::vector<uint64_t> at = first_failures(worn, 1500);
  // A block makes its rated cycles; past them, each cycle makes two draws
  // (the erase and the program) at p(c) ~ (n / spread)^2 n cycles past it,
  // so it lasts n cycles more with about exp(-2 n^3 / (3 spread^2)): half
  // the blocks fail within 22 cycles past the endurance, all within 60.
  std::vector<uint64_t> sorted = at;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GT(sorted.front(), 1000u) << "nothing fails within the endurance";
  EXPECT_LT(sorted.back(), 1060u) << "every block wears out";
  EXPECT_GT(sorted[g.block_count / 2], 1012u);
  EXPECT_LT(sorted[g.block_count / 2], 1035u);
  EXPECT_EQ(worn.worn_failures(), static_cast<long>(g.block_count));

  NandChip replay(g), other(g);
  replay.set_wear(model);
  other.set_wear({.endurance = 1000, .spread = 100, .seed = 43});
  EXPECT_EQ(first_failures(replay, 1500), at) << "the same seed fails the same operations";
  EXPECT_NE(first_failures(other, 1500), at);
}

TEST(NandChip, AWornProgramIsTornAndAWornEraseLeavesHalfTheBlock) {
  NandChip chip(kSmall);
  chip.set_erase_cycles(1, 5000);
  chip.set_erase_cycles(2, 5000);
  chip.set_wear({.endurance = 10, .spread = 1, .seed = 1});  // p = 1 this far past it
  const auto data = counting(kSmall.page_size);
  EXPECT_EQ(chip.program(1 * 4, data.data(), nullptr, 0, 0), EIO);
  const auto cells = chip.page_data(1 * 4);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 256, cells.begin())) << "the first half programmed";
  EXPECT_TRUE(all_equal(std::span(cells).subspan(256), 0xFF)) << "the rest not";
  EXPECT_TRUE(all_equal(chip.page_spare(1 * 4), 0xFF)) << "no ECC codes: reads see the damage";

  for (uint32_t p = 0; p < 4; ++p) chip.preset_page(2 * 4 + p, data);
  EXPECT_EQ(chip.erase(2), EIO);
  EXPECT_EQ(chip.erase_cycles(2), 5001u) << "a failing erase is a cycle too";
  EXPECT_TRUE(chip.page_erased(2 * 4) && chip.page_erased(2 * 4 + 1));
  EXPECT_FALSE(chip.page_erased(2 * 4 + 2));
  EXPECT_EQ(chip.program(0, data.data(), nullptr, 0, 0), 0) << "a block within its endurance works";
  chip.mark_bad(3);
  EXPECT_EQ(chip.erase(3), EIO);
  EXPECT_EQ(chip.erase_cycles(3), 0u) << "a bad block's cells are not reached";
}

}  // namespace
}  // namespace kqhal::sim
