// What the torture suites share: the board they run on, their random
// source, their time budget, and the reboot a power cut leads to.
//
// A run is a seeded random sequence of operations. The seed is printed
// when a check fails; KQHAL_TORTURE_SEED=<n> replays it, and
// KQHAL_TORTURE_STEPS=<n> fixes the number of steps (otherwise a run takes
// steps until KQHAL_TORTURE_SECONDS, 1.5 by default, have passed).
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "kqhal_nand.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "support/stdout_capture.h"

namespace kqhal::torture {

using test::output_of;

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPagesPerBlock = 4;
constexpr uint32_t kBlock = kPage * kPagesPerBlock;
// mtd3 "sys.info" over chip blocks 0-7, mtd15 "raw" over blocks 8-511:
// the manager's region over "raw" has 504 blocks, 11 of them spares.
constexpr uint32_t kChipBlocks = 512;
constexpr uint32_t kSysInfoBlocks = 8;
constexpr uint32_t kRawFirstBlock = kSysInfoBlocks;
constexpr uint32_t kRawBlocks = kChipBlocks - kRawFirstBlock;
constexpr int kSysInfoMtd = 3;
constexpr int kRawMtd = 15;

// The number in environment variable `name`, or `fallback` when it is unset.
long env_count(const char* name, long fallback);

// The seed, step limit and time budget of one run.
class TortureRun {
 public:
  // Reads the environment; a fresh seed unless KQHAL_TORTURE_SEED is set.
  TortureRun();
  uint64_t seed() const { return seed_; }
  // Whether another step may be taken (counts it).
  bool next_step();
  long steps() const { return steps_; }
  std::mt19937_64& rng() { return rng_; }
  // A number in [low, high].
  uint32_t between(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }
  // True with probability `percent` / 100.
  bool chance(uint32_t percent) { return between(1, 100) <= percent; }
  // `count` random bytes, none of the pages they fill entirely 0xFF.
  std::vector<uint8_t> bytes(size_t count);
  // What a failure report needs to replay the run.
  std::string replay() const;

 private:
  uint64_t seed_;
  long steps_ = 0;
  long step_limit_ = 0;  // 0: bounded by time
  std::chrono::steady_clock::time_point deadline_;
  std::mt19937_64 rng_;
};

// The torture board: a 512-block chip of 8 KiB blocks shown as "sys.info"
// and "raw". TearDown checks that nothing is left open or allocated and
// that no page was programmed twice.
class TortureTest : public ::testing::Test {
 protected:
  TortureTest();
  // A board of `chip_blocks` blocks of `pages_per_block` 2048-byte pages,
  // "sys.info" over the first `sysinfo_blocks` and "raw" over the rest.
  TortureTest(uint32_t pages_per_block, uint32_t chip_blocks, uint32_t sysinfo_blocks);
  void TearDown() override;

  // After a power cut: the board restarts (the flash kept); the handle, if
  // any, is closed and `name` opened again (managed for "raw").
  void reboot(NandHandle*& handle, const char* name, int use_bbm);

  // Injects at most one program or erase fault that fails its next one or
  // two attempts, on a random chip block of [first, first + count), with a
  // random effect. Returns what it did, for the step log.
  std::string inject_fault(uint32_t first, uint32_t count);
  // Clears every fault inject_fault set.
  void clear_faults();

  TortureRun run;
  sim::ScopedBoard board;
  sim::NandFlash flash;

 private:
  std::vector<uint32_t> faulted_blocks_;
};

}  // namespace kqhal::torture
