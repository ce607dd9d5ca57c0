// Managed writes, erases and reads on "raw" through the bad-block manager,
// with failing programs and erases, weak pages and power cuts followed by a
// reboot, checked against a plain model of what every logical page holds:
// - a page whose write or erase was acknowledged reads back exactly that,
//   after every later fault, replacement and reboot;
// - a page whose write or erase failed or was cut reads its old or its new
//   content, or shows ECC trouble (a torn program); never other data
//   silently. Once read, it must keep what it showed.
// A write or erase counts as acknowledged when it returned success, also
// when the power failed later in the same step; cuts fall on any operation
// of a step, replacements included. No loss is allowed for: a block that
// holds data is never erased while the table names it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <sstream>

#include "torture/torture_support.h"

namespace kqhal::torture {
namespace {

// The logical blocks the run works on (the manager's region has many more).
constexpr uint32_t kWorkBlocks = 48;
// Cuts fall anywhere in a step: a write that replaces its block takes up to
// 16 programs and erases here (the first program, a retry in place where
// the block holds nothing else, the spare's erase, up to four pages on it,
// eight for the four table copies), and a spare that fails too a few more.
constexpr long kMostOperations = 24;
const std::vector<uint8_t> kErased(kPage, 0xFF);

// What one logical page must read.
struct PageModel {
  std::vector<uint8_t> known = kErased;      // when `open` is empty
  std::vector<std::vector<uint8_t>> open;    // a failed operation: any of these
  bool damaged = false;                      // read once as torn: anything

  static PageModel holding(const std::vector<uint8_t>& value) {
    PageModel p;
    p.known = value;
    return p;
  }
};

struct BlockModel {
  PageModel pages[kPagesPerBlock];
  uint32_t next_page = 0;    // pages from here are erased
  bool must_erase = false;   // a failed operation left pages in doubt
};

class ManagedTorture : public TortureTest {
 protected:
  void SetUp() override {
    output_of([&] { handle = kqhal_NandOpen("raw", 1); });
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    if (handle) output_of([&] { kqhal_NandClose(&handle); });
    TortureTest::TearDown();
  }

  // Erases logical block b. An erase that returned success is whole, also
  // when the power failed later in the step.
  void erase(uint32_t b) {
    int done = 0;
    last_output = output_of([&] { done = kqhal_NandErase(handle, b * kBlock, kBlock); });
    BlockModel& m = blocks[b];
    if (done) {
      for (PageModel& p : m.pages) p = PageModel{};
      m.next_page = 0;
      m.must_erase = false;
      return;
    }
    // Otherwise each page reads as before or erased.
    for (PageModel& p : m.pages) widen(p, kErased);
    m.must_erase = true;
  }

  // Writes pages [next_page, next_page + n) of logical block b. A write
  // that returned success is acknowledged, also when the power failed later
  // in the step.
  void write(uint32_t b, uint32_t n) {
    BlockModel& m = blocks[b];
    const uint32_t first = m.next_page;
    auto data = run.bytes(size_t{n} * kPage);
    uint32_t done = 0;
    last_output = output_of([&] { done = kqhal_NandWrite(handle, b * kBlock + first * kPage, data.data(), n * kPage); });
    const bool whole = done == n * kPage;
    for (uint32_t i = 0; i < n; ++i) {
      std::vector<uint8_t> page(data.begin() + i * kPage, data.begin() + (i + 1) * kPage);
      PageModel& p = m.pages[first + i];
      if (whole) {
        p = PageModel::holding(page);
      } else {
        widen(p, page);
      }
    }
    m.next_page = first + n;
    if (!whole) m.must_erase = true;
  }

  // A page in doubt may also read `value`.
  static void widen(PageModel& p, const std::vector<uint8_t>& value) {
    if (p.damaged) return;
    if (p.open.empty()) p.open.push_back(p.known);
    p.open.push_back(value);
  }

  // Reads every page of logical block b and checks it against the model.
  void check(uint32_t b) {
    for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
      PageModel& p = blocks[b].pages[i];
      std::vector<uint8_t> got(kPage);
      const mtd_ecc_stats before = flash.ecc_stats(kRawMtd);
      uint32_t n = 0;
      output_of([&] { n = kqhal_NandRead(handle, b * kBlock + i * kPage, got.data(), kPage); });
      const mtd_ecc_stats after = flash.ecc_stats(kRawMtd);
      const bool ecc_trouble = after.failed != before.failed || after.corrected != before.corrected;
      const std::string where = "logical block " + std::to_string(b) + " page " + std::to_string(i);
      ASSERT_EQ(n, kPage) << "reading " << where << "\n" << history(b);
      if (p.damaged) continue;
      if (p.open.empty()) {
        ASSERT_TRUE(got == p.known) << where << " lost what was acknowledged (" << describe(got) << ")\n"
                                    << history(b);
        continue;
      }
      bool matched = false;
      for (const auto& candidate : p.open) {
        if (got == candidate) {
          p = PageModel::holding(candidate);
          matched = true;
          break;
        }
      }
      if (matched) continue;
      ASSERT_TRUE(ecc_trouble) << where << " after a failed operation reads neither old nor new data, "
                               << "and no ECC trouble shows (" << describe(got) << ")\n"
                               << history(b);
      p.open.clear();
      p.damaged = true;
    }
  }

  void check_all() {
    for (uint32_t b = 0; b < kWorkBlocks && !HasFatalFailure(); ++b) check(b);
  }

  // How a page compares with the erased state, for the messages.
  static std::string describe(const std::vector<uint8_t>& got) {
    size_t ff = 0;
    for (uint8_t byte : got) ff += byte == 0xFF;
    return std::to_string(ff) + " of " + std::to_string(got.size()) + " bytes 0xFF";
  }
  // The last steps, and the earlier ones on logical block b.
  std::string history(uint32_t b) const {
    const std::string mine = "block " + std::to_string(b) + " ";
    std::ostringstream out;
    out << "steps on " << mine << "and the last steps:\n";
    for (size_t i = 0; i < steps.size(); ++i) {
      if (i + 12 >= steps.size() || steps[i].find(mine) != std::string::npos) out << "  " << steps[i] << "\n";
    }
    return out.str();
  }
  // KQHAL_TORTURE_TRACE=1 prints every step as it is taken.
  void note(std::string line) {
    steps.push_back("step " + std::to_string(run.steps()) + ": " + std::move(line));
    if (getenv("KQHAL_TORTURE_TRACE")) fprintf(stderr, "%s\n", steps.back().c_str());
  }

  NandHandle* handle = nullptr;
  std::string last_output;  // what the last write or erase printed
  BlockModel blocks[kWorkBlocks];
  std::vector<std::string> steps;
};

TEST_F(ManagedTorture, AcknowledgedPagesSurviveFaultsReplacementsAndPowerCuts) {
  long cuts = 0, faults = 0, writes = 0, erases = 0;
  while (run.next_step() && !HasFatalFailure()) {
    std::string what;
    bool fault = false;
    if (run.chance(15)) {
      fault = true;
      what += inject_fault(kRawFirstBlock, kRawBlocks) + "; ";
      ++faults;
    }
    if (run.chance(2)) {
      const uint32_t page = (kRawFirstBlock + run.between(0, kRawBlocks - 1)) * kPagesPerBlock + run.between(0, 3);
      flash.chip().set_corrected_bits(page, run.between(1, kPage / 256));
      what += "weak chip page " + std::to_string(page) + "; ";
    }
    const bool cut = run.chance(10);
    if (cut) {
      // Without a fault a step takes a few programs or one erase.
      const long after = run.between(1, fault ? kMostOperations : 6);
      flash.chip().power_cut_after(after);
      what += "cut after " + std::to_string(after) + " operations; ";
    }

    const uint32_t b = run.between(0, kWorkBlocks - 1);
    BlockModel& m = blocks[b];
    const uint32_t kind = run.between(0, 9);
    if (kind < 2) {
      note(what + "read block " + std::to_string(b) + " ");
      check(b);
    } else if (kind < 4 || m.must_erase || m.next_page == kPagesPerBlock) {
      note(what + "erase block " + std::to_string(b) + " ");
      erase(b);
      ++erases;
    } else {
      const uint32_t n = run.between(1, kPagesPerBlock - m.next_page);
      note(what + "write block " + std::to_string(b) + " pages " + std::to_string(m.next_page) + "+" +
           std::to_string(n));
      write(b, n);
      ++writes;
    }
    if (getenv("KQHAL_TORTURE_TRACE")) fprintf(stderr, "%s", last_output.c_str());
    last_output.clear();
    // Faults and cuts live for the step they were set for.
    clear_faults();
    flash.chip().power_cut_after(0);
    if (!flash.chip().powered()) {
      ++cuts;
      note("power cut; reboot");
      reboot(handle, "raw", 1);
      check_all();
    }
  }
  if (!HasFatalFailure()) check_all();
  printf("managed torture: seed %llu, %ld steps, %ld writes, %ld erases, %ld faults, %ld power cuts\n",
         static_cast<unsigned long long>(run.seed()), run.steps(), writes, erases, faults, cuts);
}

}  // namespace
}  // namespace kqhal::torture
