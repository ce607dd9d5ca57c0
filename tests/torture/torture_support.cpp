/*
 * Draws a torture run's random choices from one seeded generator and applies them to a simulated
 * flash chip. The seed, step limit and time budget come from the environment, and next_step paces
 * the test's loop by them. Data and faults share the generator, so adding or reordering a draw
 * changes what a seed replays. Faulted blocks are remembered until clear_faults, and TearDown
 * closes the open partitions before it looks for leftovers.
 */
#include "torture/torture_support.h"

#include <stdlib.h>

#include "mtd.h"

namespace kqhal::torture {
namespace {

// The environment variable as a number, or `fallback` when unset.
template <class T>
T env_number(const char* name, T fallback) {
  const char* text = getenv(name);
  // An empty value counts as unset. The text goes through strtod, so 1e3 is accepted, a long drops
  // its fraction (2.9 gives 2) and text that is no number gives 0.
  if (!text || !*text) return fallback;
  return static_cast<T>(strtod(text, nullptr));
}

}  // namespace

long env_count(const char* name, long fallback) { return env_number<long>(name, fallback); }

TortureRun::TortureRun()
    : seed_(getenv("KQHAL_TORTURE_SEED") ? strtoull(getenv("KQHAL_TORTURE_SEED"), nullptr, 0)
                                         : std::random_device{}()),
      step_limit_(env_number<long>("KQHAL_TORTURE_STEPS", 0)),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::milliseconds(static_cast<long>(env_number<double>("KQHAL_TORTURE_SECONDS", 1.5) * 1000))),
      rng_(seed_) {}

bool TortureRun::next_step() {
  // A nonzero step limit replaces the deadline, so a replay does not depend on the machine's
  // speed.
  if (step_limit_ ? steps_ >= step_limit_ : std::chrono::steady_clock::now() >= deadline_) return false;
  ++steps_;
  return true;
}

std::vector<uint8_t> TortureRun::bytes(size_t count) {
  std::vector<uint8_t> out(count);
  for (auto& b : out) b = static_cast<uint8_t>(rng_());
  // Clearing the top bit turns a first byte of 0xFF into 0x7F, so no page can look erased.
  for (size_t at = 0; at < count; at += kPage) out[at] = static_cast<uint8_t>(out[at] & 0x7F);
  return out;
}

std::string TortureRun::replay() const {
  // The step in progress is already counted, so the replay includes the one that failed.
  return "replay with KQHAL_TORTURE_SEED=" + std::to_string(seed_) + " KQHAL_TORTURE_STEPS=" + std::to_string(steps_);
}

TortureTest::TortureTest() : TortureTest(kPagesPerBlock, kChipBlocks, kSysInfoBlocks) {}

TortureTest::TortureTest(uint32_t pages_per_block, uint32_t chip_blocks, uint32_t sysinfo_blocks)
    : flash(*board, sim::NandGeometry{.pages_per_block = pages_per_block, .block_count = chip_blocks}) {
  flash.add_partition(kSysInfoMtd, "sys.info", 0, sysinfo_blocks);
  flash.add_partition(kRawMtd, "raw", sysinfo_blocks, chip_blocks - sysinfo_blocks);
}

void TortureTest::TearDown() {
  for (MtdItem* item : Mtd_pItems) {
    if (item) output_of([&] { Mtd_Close(static_cast<int>(item->part.index)); });
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
  EXPECT_EQ(flash.chip().overprograms(), 0) << "pages programmed that were not erased; " << run.replay();
  if (HasFailure()) ADD_FAILURE() << run.replay();
}

void TortureTest::reboot(NandHandle*& handle, const char* name, int use_bbm) {
  flash.reboot();
  output_of([&] {
    if (handle) kqhal_NandClose(&handle);
    handle = kqhal_NandOpen(name, use_bbm);
  });
  ASSERT_NE(handle, nullptr) << "reopening " << name << " after a reboot; " << run.replay();
}

std::string TortureTest::inject_fault(uint32_t first, uint32_t count) {
  static constexpr sim::FaultEffect kEffects[] = {sim::FaultEffect::kUntouched, sim::FaultEffect::kDone,
                                                  sim::FaultEffect::kHalfDone};
  // Both bounds are inclusive; count must be at least 1, or count - 1 wraps around.
  const uint32_t block = first + run.between(0, count - 1);
  const int times = static_cast<int>(run.between(1, 2));
  const sim::FaultEffect effect = kEffects[run.between(0, 2)];
  const bool erase = run.chance(40);
  if (erase) {
    flash.chip().fail_erases(block, times, effect);
  } else {
    flash.chip().fail_programs(block, times, effect);
  }
  faulted_blocks_.push_back(block);
  return std::string(erase ? "erase" : "program") + " fault x" + std::to_string(times) + " effect " +
         std::to_string(static_cast<int>(effect)) + " on chip block " + std::to_string(block);
}

void TortureTest::clear_faults() {
  // Both kinds of fault go, even one the test itself set on such a block; a test that wants it
  // kept must set it again.
  for (uint32_t block : faulted_blocks_) {
    flash.chip().fail_erases(block, 0);
    flash.chip().fail_programs(block, 0);
  }
  faulted_blocks_.clear();
}

}  // namespace kqhal::torture
