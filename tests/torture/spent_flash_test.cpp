// Failing managed writes once the flash has nothing left to give: no spare
// left, every table copy failing, one copy left that holds the table. The
// write returns 0, and nothing acknowledged is lost, before a reboot and
// after it (managed_cuts.h says what the board is checked for).
#include <string.h>

#include <string>
#include <vector>

#include "nandbbm.h"
#include "torture/managed_cuts.h"

namespace kqhal::torture {
namespace {

constexpr uint32_t kRemapped = 10, kFailing = 20;

class SpentFlash : public ManagedCutTest {
 protected:
  // 234 blocks of "raw": logical blocks 0-226, spares 227-229, the table
  // copies in 230-233.
  SpentFlash() : ManagedCutTest(kPagesPerBlock, 4 + 234) {}
  static constexpr uint32_t kSpares = 3;
  static constexpr uint32_t kFirstCopy = 230;

  // Logical block kRemapped moves onto a spare: a table stored in all four
  // copies. Block kFailing holds page 0 and page 3.
  void SetUp() override {
    ManagedCutTest::SetUp();
    if (HasFatalFailure()) return;
    wear(kRemapped, 0, Wear::kBlockPrograms);
    ASSERT_TRUE(write(kRemapped, 0));
    ASSERT_EQ(page_id(), 1u);
    ASSERT_TRUE(write(kFailing, 0));
    ASSERT_TRUE(write(kFailing, 3));
  }

  // The table's entries and counts as the manager holds them, PageId and
  // checks aside.
  std::vector<uint8_t> entries() const {
    const NandBbmInfo* info = nullptr;
    output_of([&] { info = TNandBbm_GetInfo(11, 0, 1); });
    const auto* bytes = reinterpret_cast<const uint8_t*>(info);
    return {bytes + 28, bytes + 32 + 4 * info->ReMapBlkCnt};
  }
};

TEST_F(SpentFlash, NoSpareLeftTheWriteReturnsZeroAndTheBlockKeepsItsPages) {
  // Logical blocks 11 and 12 take the other two spares.
  for (uint32_t lblk : {11u, 12u}) {
    wear(lblk, 0, Wear::kBlockPrograms);
    ASSERT_TRUE(write(lblk, 0)) << lblk;
  }
  keep_start();
  for (Wear how : kEveryWear) {
    SCOPED_TRACE(wear_name(how));
    start_over();
    wear(kFailing, 1, how);
    EXPECT_FALSE(write(kFailing, 1)) << "no spare left";
    EXPECT_EQ(violations(), "") << "before a reboot";
    restart();
    EXPECT_EQ(violations(), "") << "after a reboot";
    EXPECT_EQ(page_id(), 3u);
  }
}

TEST_F(SpentFlash, EveryTableCopyFailingTheWriteReturnsZeroAndNothingIsAcknowledgedAgainstTheTableInMemory) {
  keep_start();
  struct Copies {
    const char* what;
    bool erases;  // their erases fail (else their programs)
  };
  for (const Copies copies : {Copies{"the copies' programs fail", false}, Copies{"the copies' erases fail", true}}) {
    for (Wear how : kEveryWear) {
      SCOPED_TRACE(std::string(copies.what) + ", " + wear_name(how));
      start_over();
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t block = chip_block(kFirstCopy + k);
        if (copies.erases) {
          flash.chip().fail_erases(block);
        } else {
          flash.chip().fail_programs(block);
        }
      }
      wear(kFailing, 1, how);
      const std::vector<uint8_t> stored = entries();
      EXPECT_FALSE(write(kFailing, 1)) << "the table could not be stored";
      EXPECT_EQ(entries(), stored) << "the entries in memory are the stored table's again";
      EXPECT_EQ(page_id(), 2u) << "PageId stays raised";
      // The next write to the block: acknowledged only where the stored
      // table names the block it landed on.
      const bool next = write(kFailing, 2);
      EXPECT_EQ(next, how == Wear::kPagePrograms) << "only the page that failed fails again";
      EXPECT_EQ(page_id(), next ? 2u : 3u);
      EXPECT_EQ(violations(), "") << "before a reboot";
      restart();
      EXPECT_EQ(violations(), "") << "after a reboot";
      EXPECT_EQ(page_id(), 1u) << "the stored table";
    }
  }
}

TEST_F(SpentFlash, TheLastCopyHoldingTheTableIsNeverErasedToStoreANewerOne) {
  // Copies 0-2 erase but no longer program: a new table can go only where
  // copy 3 holds the one in force.
  for (uint32_t k = 0; k < 3; ++k) flash.chip().fail_programs(chip_block(kFirstCopy + k));
  wear(kFailing, 1, Wear::kBlockPrograms);
  keep_start();
  const long start = operations();
  EXPECT_FALSE(write(kFailing, 1)) << "no copy but the last holder could take the new table";
  const long total = operations() - start;
  restart();
  EXPECT_EQ(violations(), "");
  EXPECT_EQ(page_id(), 1u);

  std::vector<std::string> failures;
  for (long cut = 1; cut <= total && !HasFatalFailure(); ++cut) {
    start_over();
    write_cut_at(cut, kFailing, 1);
    if (std::string v = violations(); !v.empty()) {
      failures.push_back("cut at operation " + std::to_string(cut) + ": " + v);
    }
  }
  std::string all;
  for (const auto& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " cuts went wrong:\n" << all;
}

}  // namespace
}  // namespace kqhal::torture
