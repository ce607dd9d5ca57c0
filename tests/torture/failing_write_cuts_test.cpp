// Every single power cut over a managed write whose block fails, on blocks
// of 4 and of 64 pages, in each way a block fails (managed_cuts.h: one
// page's programs, the block's programs, its programs and erases).
// Logical block 3 already lives on a spare, so the table in force is one a
// replacement stored. Logical block 7 holds pages in front of the page
// written and behind it; then it fails and the page is written, which
// moves the block onto a spare. For every operation of that write: power
// fails there and the board restarts, with no violation (acknowledged
// pages lost, a table older than needed, a block mapped twice); then the
// write is repeated unless it was acknowledged, and after another start
// there is still none. KQHAL_CUT_STRIDE=<n> cuts at every n-th operation only.
#include <stdio.h>

#include <string>
#include <tuple>
#include <vector>

#include "torture/managed_cuts.h"

namespace kqhal::torture {
namespace {

constexpr uint32_t kRemapped = 3, kFailing = 7;

class FailingWriteCuts : public ManagedCutTest, public ::testing::WithParamInterface<std::tuple<uint32_t, Wear>> {
 protected:
  // 234 blocks of "raw": a region with 3 spares, for logical block 3, for
  // the failing write, and for its repeat after a cut once its table was
  // stored (its page is then programmed on the spare, which it fails on).
  FailingWriteCuts() : ManagedCutTest(std::get<0>(GetParam()), 4 + 234) {}
};

TEST_P(FailingWriteCuts, NoCutLosesAnAcknowledgedPageOrBringsBackAnOlderTable) {
  const Wear how = std::get<1>(GetParam());
  const uint32_t pages = pages_per_block();
  // The page written: 2 of 4 (2 pages in front, 1 behind), 40 of 64 (40 in
  // front, 23 behind).
  const uint32_t page = pages == 4 ? 2 : 40;
  wear(kRemapped, 0, Wear::kBlockPrograms);
  ASSERT_TRUE(write(kRemapped, 0));
  ASSERT_EQ(page_id(), 1u);
  ASSERT_TRUE(write(kFailing, 0, page));
  ASSERT_TRUE(write(kFailing, page + 1, pages - page - 1));
  wear(kFailing, page, how);
  keep_start();

  // Without a cut: the operations the write takes.
  const long start = operations();
  ASSERT_TRUE(write(kFailing, page));
  const long total = operations() - start;
  ASSERT_EQ(page_id(), 2u);
  restart();
  ASSERT_EQ(violations(), "");

  std::vector<std::string> failures;
  long cuts = 0;
  for (long cut = 1; cut <= total && !HasFatalFailure(); cut += cut_stride(), ++cuts) {
    start_over();
    const bool acknowledged = write_cut_at(cut, kFailing, page);
    std::string v = violations();
    if (v.empty() && !acknowledged) {
      if (write(kFailing, page)) {
        restart();
        v = violations();
      } else {
        v = "repeating the write failed; ";
      }
    }
    if (!v.empty()) failures.push_back("cut at operation " + std::to_string(cut) + ": " + v);
  }
  std::string all;
  for (const auto& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cuts << " cuts went wrong (" << wear_name(how)
                                << ", " << pages << "-page blocks):\n"
                                << all;
  printf("failing write cuts: %u-page blocks, %s: %ld cuts of %ld operations\n", pages, wear_name(how), cuts,
         total);
}

std::string case_name(const ::testing::TestParamInfo<FailingWriteCuts::ParamType>& info) {
  static const char* const kWear[] = {"PagePrograms", "BlockPrograms", "ProgramsAndErases"};
  return std::to_string(std::get<0>(info.param)) + "PageBlocks_" + kWear[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(BlocksAndWear, FailingWriteCuts,
                         ::testing::Combine(::testing::Values(4u, 64u), ::testing::ValuesIn(kEveryWear)), case_name);

}  // namespace
}  // namespace kqhal::torture
