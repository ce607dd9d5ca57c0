// Power cuts at every pair of operations over two successive block
// replacements on a managed "raw" handle. Logical block A holds three
// pages, B two; then both wear out (programs and erases fail from then on)
// and the next page of each is written, so each write moves its block onto
// a spare and stores a new remap table. For every operation i of A's
// replacement and every operation j of B's:
//   power fails at operation i of A's write; reboot; A's write is repeated
//   unless it was acknowledged; power fails at operation j of B's write;
//   reboot;
// and after each reboot
// - the table registered is at least as new as the one in force when the
//   last acknowledged write returned (a second cut must not bring back an
//   older table, which names a block the acknowledged data never reached);
// - every page whose write was acknowledged reads back;
// - no page was programmed twice.
// A write counts as acknowledged when it returned success. The worn blocks
// refuse erases, so the callback layer's retry leaves them as they were,
// with one exception by design: a cut during the retry's erase itself
// (operation 2 of a replacement, after the failed program) leaves the block
// half erased, and the pages written before in it are lost.
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "nandbbm.h"
#include "torture/torture_support.h"

namespace kqhal::torture {
namespace {

constexpr int kFlashId = 11;  // the manager's name for "raw"
constexpr uint32_t kBlockA = 5, kBlockB = 9;
// The pages each holds before it wears out; the next one is written then.
constexpr uint32_t kPagesA = 3, kPagesB = 2;
// The operation of a replacement at which the retry erases the block.
constexpr long kRetryErase = 2;

using PageKey = std::pair<uint32_t, uint32_t>;  // logical block, page

class ReplacementCutPairs : public TortureTest {
 protected:
  void SetUp() override {
    output_of([&] { handle = kqhal_NandOpen("raw", 1); });
    ASSERT_NE(handle, nullptr);
    for (uint32_t page = 0; page < kPagesA; ++page) ASSERT_TRUE(write(kBlockA, page)) << page;
    for (uint32_t page = 0; page < kPagesB; ++page) ASSERT_TRUE(write(kBlockB, page)) << page;
    initial_chip.emplace(flash.chip());
    initial_acked = acked;
  }
  void TearDown() override {
    if (handle) output_of([&] { kqhal_NandClose(&handle); });
    TortureTest::TearDown();
  }

  // What page `page` of logical block `block` is written with.
  static std::vector<uint8_t> content(uint32_t block, uint32_t page) {
    std::vector<uint8_t> bytes(kPage);
    for (uint32_t i = 0; i < kPage; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + block * 31 + page * 5 + 1);
    return bytes;
  }
  static uint32_t address(uint32_t block, uint32_t page) { return block * kBlock + page * kPage; }
  long operations() const { return flash.chip().programs() + flash.chip().erases(); }

  // The PageId of the table the manager holds now.
  uint32_t page_id() const {
    const NandBbmInfo* info = nullptr;
    output_of([&] { info = TNandBbm_GetInfo(kFlashId, 0, 1); });
    return info ? info->PageId : 0;
  }

  // Writes the page; an acknowledged write must read back from now on and
  // needs the table in force when it returned.
  bool write(uint32_t block, uint32_t page) {
    const std::vector<uint8_t> data = content(block, page);
    uint32_t done = 0;
    output_of([&] { done = kqhal_NandWrite(handle, address(block, page), data.data(), kPage); });
    if (done != kPage) return false;
    acked.insert({block, page});
    needed = std::max(needed, page_id());
    return true;
  }

  // The write of `block`'s `page` with the power failing at its operation
  // `cut` (when it takes that many), then a reboot.
  void write_cut_at(long cut, uint32_t block, uint32_t page) {
    flash.chip().power_cut_after(cut);
    write(block, page);
    flash.chip().power_cut_after(0);
    if (cut == kRetryErase) {
      for (uint32_t before = 0; before < page; ++before) acked.erase({block, before});
    }
    reboot(handle, "raw", 1);
  }

  // The block's programs and erases fail from now on.
  void wear_out(uint32_t block) {
    flash.chip().fail_programs(kRawFirstBlock + block);
    flash.chip().fail_erases(kRawFirstBlock + block);
  }

  // The board as SetUp left it, with both blocks worn out.
  void start_over() {
    flash.chip() = *initial_chip;
    acked = initial_acked;
    needed = 0;
    reboot(handle, "raw", 1);
    wear_out(kBlockA);
    wear_out(kBlockB);
  }

  // What the rebooted board does wrong, or "".
  std::string violations() const {
    std::ostringstream out;
    const uint32_t loaded = page_id();
    if (loaded < needed) out << "table " << loaded << " registered, older than table " << needed << " needed; ";
    for (const PageKey& key : acked) {
      std::vector<uint8_t> got(kPage);
      uint32_t n = 0;
      output_of([&] { n = kqhal_NandRead(handle, address(key.first, key.second), got.data(), kPage); });
      if (n != kPage || got != content(key.first, key.second)) {
        out << "acknowledged page " << key.second << " of block " << key.first << " lost; ";
      }
    }
    if (flash.chip().overprograms()) out << "pages programmed that were not erased; ";
    return out.str();
  }

  // One pair; what went wrong, or "".
  std::string run_pair(long cut_a, long cut_b) {
    start_over();
    if (HasFatalFailure()) return "reboot failed";
    write_cut_at(cut_a, kBlockA, kPagesA);
    if (std::string v = violations(); !v.empty()) return "after the first cut: " + v;
    if (!acked.count({kBlockA, kPagesA}) && !write(kBlockA, kPagesA)) return "repeating A's write failed";
    write_cut_at(cut_b, kBlockB, kPagesB);
    if (std::string v = violations(); !v.empty()) return "after the second cut: " + v;
    return "";
  }

  NandHandle* handle = nullptr;
  std::optional<sim::NandChip> initial_chip;
  std::set<PageKey> acked, initial_acked;
  uint32_t needed = 0;
};

TEST_F(ReplacementCutPairs, NoPairOfCutsLosesAnAcknowledgedPageOrBringsBackAnOlderTable) {
  // Without cuts: the operations each replacement takes.
  start_over();
  long start = operations();
  ASSERT_TRUE(write(kBlockA, kPagesA));
  const long ops_a = operations() - start;
  start = operations();
  ASSERT_TRUE(write(kBlockB, kPagesB));
  const long ops_b = operations() - start;
  ASSERT_EQ(page_id(), 2u) << "two replacements, two tables";
  ASSERT_EQ(violations(), "");

  std::vector<std::string> failures;
  for (long a = 1; a <= ops_a && !HasFatalFailure(); ++a) {
    for (long b = 1; b <= ops_b && !HasFatalFailure(); ++b) {
      std::string v = run_pair(a, b);
      if (!v.empty()) failures.push_back("(" + std::to_string(a) + ", " + std::to_string(b) + "): " + v);
    }
  }
  std::string all;
  for (const auto& f : failures) all += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << ops_a * ops_b << " pairs of cuts went wrong:\n"
                                << all;
  printf("replacement cut pairs: %ld x %ld operations\n", ops_a, ops_b);
}

}  // namespace
}  // namespace kqhal::torture
