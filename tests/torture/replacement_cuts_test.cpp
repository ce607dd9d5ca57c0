// Power cuts over successive block replacements on a managed "raw" handle.
// Logical blocks A, B and C hold a few pages each; then they fail (in one
// of the ways managed_cuts.h names) and the next page of each is written in
// turn, so each write moves its block onto a spare and stores a new remap
// table. Power fails at operation i of A's write; the board restarts; A's
// write is repeated unless it was acknowledged; then the same with B's
// write at its operation j (and C's at k). After every restart the board
// must show no violation (managed_cuts.h): no acknowledged page lost, no
// table older than the newest an acknowledged write needed, no block mapped
// twice.
// - pairs: A and B, whose programs and erases fail, every (i, j)
//   (KQHAL_CUT_STRIDE=<n>: every n-th i and j);
// - triples: A, B and C, each failing in a way drawn at random, and
//   random (i, j, k); KQHAL_CUT_TRIPLES=<n> sets how many (2000),
//   KQHAL_TORTURE_SEED=<n> the seed (29).
#include <stdio.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "torture/managed_cuts.h"

namespace kqhal::torture {
namespace {

struct Block {
  uint32_t lblk;
  uint32_t pages;  // pages it holds before it fails; the next is written then
};
constexpr Block kBlocks[] = {{5, 3}, {9, 2}, {13, 1}};

class ReplacementCuts : public ManagedCutTest {
 protected:
  // 334 blocks of "raw": a region with 6 spares, two for each block. A
  // write cut once its table was stored, but before it returned, is
  // repeated over its own page, which is no longer erased: the repeat
  // fails there and takes another spare. (The simulated MTD device's
  // statistics, read around every transfer, look at every block: a small
  // chip keeps the runs fast.)
  ReplacementCuts() : ManagedCutTest(kPagesPerBlock, 4 + 334) {}
  void SetUp() override {
    ManagedCutTest::SetUp();
    if (HasFatalFailure()) return;
    for (const Block& b : kBlocks) ASSERT_TRUE(write(b.lblk, 0, b.pages)) << b.lblk;
    keep_start();
  }

  // The board as SetUp left it, the first `count` blocks failing as `how`
  // says.
  void start_failing(uint32_t count, const Wear* how) {
    start_over();
    for (uint32_t i = 0; i < count; ++i) wear(kBlocks[i].lblk, kBlocks[i].pages, how[i]);
  }

  // The operations each block's write takes without a cut, the blocks
  // failing as `how` says.
  std::vector<long> operations_of(uint32_t count, const Wear* how) {
    start_failing(count, how);
    std::vector<long> ops;
    for (uint32_t i = 0; i < count; ++i) {
      const long start = operations();
      EXPECT_TRUE(write(kBlocks[i].lblk, kBlocks[i].pages)) << i;
      ops.push_back(operations() - start);
    }
    EXPECT_EQ(page_id(), count) << "a replacement, a table, each";
    restart();
    EXPECT_EQ(violations(), "");
    return ops;
  }

  // One run: the blocks' writes in turn, each cut at its operation
  // cuts[i]. What went wrong, or "".
  std::string run_cuts(uint32_t count, const Wear* how, const long* cuts) {
    start_failing(count, how);
    if (HasFatalFailure()) return "restart failed";
    for (uint32_t i = 0; i < count; ++i) {
      const Block& b = kBlocks[i];
      const bool acknowledged = write_cut_at(cuts[i], b.lblk, b.pages);
      if (std::string v = violations(); !v.empty()) return "after cut " + std::to_string(i + 1) + ": " + v;
      if (!acknowledged && !write(b.lblk, b.pages)) return "repeating write " + std::to_string(i + 1) + " failed";
    }
    restart();
    return violations();
  }
};

TEST_F(ReplacementCuts, NoPairOfCutsLosesAnAcknowledgedPageOrBringsBackAnOlderTable) {
  const Wear how[] = {Wear::kProgramsAndErases, Wear::kProgramsAndErases};
  const std::vector<long> ops = operations_of(2, how);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> failures;
  for (long a = 1; a <= ops[0] && !HasFatalFailure(); a += cut_stride()) {
    for (long b = 1; b <= ops[1] && !HasFatalFailure(); b += cut_stride()) {
      const long cuts[] = {a, b};
      std::string v = run_cuts(2, how, cuts);
      if (!v.empty()) failures.push_back("(" + std::to_string(a) + ", " + std::to_string(b) + "): " + v);
    }
  }
  std::string all;
  for (const auto& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " pairs of cuts of " << ops[0] << " x " << ops[1]
                                << " went wrong:\n"
                                << all;
  printf("replacement cut pairs: %ld x %ld operations\n", ops[0], ops[1]);
}

TEST_F(ReplacementCuts, NoTripleOfCutsLosesAnAcknowledgedPageOrBringsBackAnOlderTable) {
  const long triples = env_count("KQHAL_CUT_TRIPLES", 2000);
  const uint64_t seed = static_cast<uint64_t>(env_count("KQHAL_TORTURE_SEED", 29));
  std::mt19937_64 rng(seed);
  // The operations of each block's write, for each way it fails.
  long ops[3][3];
  for (uint32_t w = 0; w < 3; ++w) {
    const Wear how[] = {kEveryWear[w], kEveryWear[w], kEveryWear[w]};
    const std::vector<long> each = operations_of(3, how);
    ASSERT_FALSE(HasFailure());
    for (uint32_t i = 0; i < 3; ++i) ops[i][w] = each[i];
  }
  std::vector<std::string> failures;
  for (long t = 0; t < triples && !HasFatalFailure(); ++t) {
    Wear how[3];
    long cuts[3];
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t w = std::uniform_int_distribution<uint32_t>(0, 2)(rng);
      how[i] = kEveryWear[w];
      cuts[i] = std::uniform_int_distribution<long>(1, ops[i][w])(rng);
    }
    if (std::string v = run_cuts(3, how, cuts); !v.empty()) {
      std::ostringstream line;
      line << "triple " << t << " (";
      for (uint32_t i = 0; i < 3; ++i) line << (i ? "; " : "") << wear_name(how[i]) << ", cut " << cuts[i];
      line << "): " << v;
      failures.push_back(line.str());
    }
  }
  std::string all;
  for (size_t i = 0; i < failures.size() && i < 20; ++i) all += "  " + failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << triples << " triples of cuts went wrong (seed "
                                << seed << "), the first:\n"
                                << all;
  printf("replacement cut triples: %ld, seed %llu\n", triples, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace kqhal::torture
