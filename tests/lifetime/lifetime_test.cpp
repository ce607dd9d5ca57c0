// A lifetime of wear: the board's own write pattern on a simulated board
// whose blocks wear out (sim/nand/nand_chip.h, WearModel), with a power cut
// at a random operation every few hundred, until the bad-block manager has
// no spare left.
//
// The pattern is a recorder's: managed writes of 16 KiB (8 pages) over a
// ring of logical blocks of "raw", each block erased before its first
// write, and now and then (1 in 250 calls) a "sys.info" setter (a version,
// the "Ma" version, the emergency flag, the abnormal reset count) or an exec
// record (staging an image, its result). At every start, and at the end,
// every write that returned success reads back through a new managed
// handle, and the "sys.info" record is the one the last acknowledged change
// made (or, after a cut inside a change, the one before it or the new one).
// The end is reported: the failing write's result and message, and the
// tool's views of the manager (`nand info --bbm`, `bbm show`), which show
// the spares used up; then the figures.
//
// Settings (environment): KQHAL_LIFETIME_SEED (random otherwise),
// KQHAL_LIFETIME_ENDURANCE and _SPREAD (the wear curve, 12 and 4 erase
// cycles: seconds), KQHAL_LIFETIME_MAX_CALLS (a run that does not reach the
// end within them fails), KQHAL_LIFETIME_DIR (keep the board there),
// KQHAL_LIFETIME_GO_ON (go on to the end after a loss, counting the losses;
// the run still fails).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "nandbbm.h"
#include "os/kernel.h"
#include "sim/board/board_store.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {
namespace fs = std::filesystem;
using test::output_of;

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPagesPerBlock = 64;
constexpr uint32_t kBlock = kPage * kPagesPerBlock;
constexpr uint32_t kPagesPerWrite = 8;
constexpr uint32_t kRingBlocks = 6;          // logical blocks the recording cycles over
constexpr uint32_t kRawFirstChipBlock = 12;  // "raw" on a board made by sim init
constexpr uint32_t kChipBlocks = 512;        // "raw": 500 blocks, 11 of them spares

template <class T>
T env_number(const char* name, T fallback) {
  const char* text = getenv(name);
  return text && *text ? static_cast<T>(strtoull(text, nullptr, 0)) : fallback;
}

// What a page of the ring must read: known (erased or written and
// acknowledged), or in doubt after a failed or cut operation on it.
struct PageModel {
  bool known = false;
  uint32_t stamp = 0;  // 0: erased; else the content's stamp
};

// The content of a page written with stamp `stamp`: nowhere 0xFF-only.
std::vector<uint8_t> page_bytes(uint32_t stamp) {
  std::vector<uint8_t> v(kPage);
  uint64_t x = stamp * 0x9E3779B97F4A7C15ull;
  for (uint32_t i = 0; i < kPage; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    v[i] = static_cast<uint8_t>(x);
  }
  v[0] &= 0x7F;
  return v;
}

class Lifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = getenv("KQHAL_LIFETIME_SEED") ? env_number<uint64_t>("KQHAL_LIFETIME_SEED", 0) : std::random_device{}();
    rng_.seed(seed_);
    const char* keep = getenv("KQHAL_LIFETIME_DIR");
    if (keep && *keep) {
      dir_ = keep;
      fs::remove_all(dir_);
    } else {
      char pattern[] = "/tmp/kqhal-lifetime-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = fs::path(pattern) / "board";
      temporary_ = true;
    }
    sim::BoardPlan plan;
    plan.nand_blocks = kChipBlocks;
    plan.partitions.back().block_count = kChipBlocks - kRawFirstChipBlock;
    plan.wear = {.endurance = env_number<uint32_t>("KQHAL_LIFETIME_ENDURANCE", 12),
                 .spread = env_number<uint32_t>("KQHAL_LIFETIME_SPREAD", 4),
                 .seed = seed_};
    sim::init_board(dir_, plan);
    live_ = sim::load_board(dir_);
    scope_.emplace(*live_->board);
  }
  void TearDown() override {
    if (handle_) output_of([&] { kqhal_NandClose(&handle_); });
    scope_.reset();
    live_.reset();
    if (HasFailure()) ADD_FAILURE() << "replay with KQHAL_LIFETIME_SEED=" << seed_;
    if (temporary_) fs::remove_all(dir_.parent_path());
  }

  sim::NandChip& chip() { return live_->flash->chip(); }
  uint32_t between(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

  void open_manager() {
    output_of([&] { handle_ = kqhal_NandOpen("raw", 1); });
    ASSERT_NE(handle_, nullptr) << "the managed open after a start";
  }

  // The manager's spares: free ones and all of them.
  std::pair<uint32_t, uint32_t> spares() {
    const NandBbmInfo* t = TNandBbm_GetInfo(11, 0, 1);
    if (!t) return {0, 0};
    uint32_t free_ones = 0;
    for (uint16_t i = 0; i < t->ReMapBlkCnt; ++i) free_ones += t->ReMapBlk[i].State == 0;
    return {free_ones, t->ReMapBlkCnt};
  }

  // The power returns and the board starts again: a new managed handle,
  // then every acknowledged page and the record are checked.
  void restart() {
    live_->flash->reboot();
    if (handle_) output_of([&] { kqhal_NandClose(&handle_); });
    open_manager();
    check_everything();
  }

  void check_everything() {
    ++checks_;
    std::vector<uint8_t> got(kPage);
    for (uint32_t b = 0; b < kRingBlocks; ++b) {
      for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
        PageModel& m = pages_[b][p];
        if (!m.known) continue;
        uint32_t n = 0;
        output_of([&] { n = kqhal_NandRead(handle_, b * kBlock + p * kPage, got.data(), kPage); });
        const std::vector<uint8_t> want = m.stamp ? page_bytes(m.stamp) : std::vector<uint8_t>(kPage, 0xFF);
        if (n != kPage || got != want) {
          ++lost_;
          m.known = false;  // counted once
          if (lost_ <= 10) {
            ADD_FAILURE() << "logical block " << b << " page " << p << (m.stamp ? " written" : " erased")
                          << " and acknowledged reads back otherwise, after call " << calls_ << " (" << cuts_
                          << " cuts)";
          }
        }
      }
    }
    SysInfoParam now{};
    SysInfoHeader header{};
    int found = 0;
    output_of([&] {
      NandHandle* h = kqhal_NandOpen("sys.info", 0);
      if (!h) return;
      found = kqhal_ReadSysInfo(h, &header, &now);
      kqhal_NandClose(&h);
    });
    if (!record_made_) return;
    const bool is_expected = found && memcmp(&now, &record_, sizeof now) == 0;
    const bool is_pending = found && pending_ && memcmp(&now, &*pending_, sizeof now) == 0;
    if (is_pending) record_ = *pending_;
    pending_.reset();
    if (!is_expected && !is_pending) {
      ++records_lost_;
      ADD_FAILURE() << "the sys.info record is neither the acknowledged one nor the one being made, after call "
                    << calls_;
      if (found) record_ = now;
    }
  }

  // One sys.info setter or exec record on the model's record.
  void change_record() {
    SysInfoParam next = record_;
    const uint32_t kind = between(0, 5), value = between(1, 250);
    int done = 0;
    log_ = output_of([&] {
      switch (kind) {
        case 0: {
          const uint32_t type = between(3, 8);
          static constexpr int kEntry[] = {0, 1, 2, 3, 5, 6};
          next.Versions[kEntry[type - 3]] = {value, calls_};
          done = kqhal_SetVersionToSysInfo(type, value, calls_);
          break;
        }
        case 1:
          next.Versions[4] = {value, calls_};
          done = kqhal_SetMaVerToSysInfo(value, calls_);
          break;
        case 2:
          next.EmrgFlag = static_cast<uint8_t>(value);
          done = kqhal_SetEmrgSysFlag(static_cast<int>(value));
          break;
        case 3:
          next.AbnResetCnt = static_cast<uint8_t>(value);
          done = kqhal_SetEmrgSysAbnResetCnt(static_cast<int>(value));
          break;
        case 4:  // an image staged at a page of "raw"
          next.ExecFlag = 1, next.ExecRst = 0, next.CodeInfoType = 1, next.AbnResetCnt = 0;
          next.Addr = kRawFirstChipBlock * kBlock + value * kPage;
          done = kqhal_SetExecImageOffset(value * kPage);
          break;
        default:
          next.ExecRst = static_cast<uint8_t>(value);
          done = kqhal_SetExecRst(static_cast<int>(value));
          break;
      }
    });
    record_made_ = true;
    if (done == 1 && chip().powered()) {
      record_ = next;
      return;
    }
    // Cut: the record is the old one or this one.
    pending_ = next;
  }

  // The next step of the recording. Returns false once a write fails with
  // no spare left: the end of the manager's life.
  bool record_step() {
    const uint32_t b = ring_block_;
    PageModel* pages = pages_[b];
    int done = 0;
    if (next_page_ == 0) {
      log_ = output_of([&] { done = kqhal_NandErase(handle_, b * kBlock, kBlock); });
      if (done == 1) {
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) pages[p] = PageModel{true, 0};
        ++erases_;
      } else {
        for (uint32_t p = 0; p < kPagesPerBlock; ++p) pages[p] = PageModel{};
        return failed_operation("erase", done);
      }
    }
    std::vector<uint8_t> data;
    std::vector<uint32_t> stamps;
    for (uint32_t i = 0; i < kPagesPerWrite; ++i) {
      stamps.push_back(++stamp_);
      const auto page = page_bytes(stamp_);
      data.insert(data.end(), page.begin(), page.end());
    }
    uint32_t n = 0;
    const uint32_t first = next_page_;
    log_ = output_of([&] { n = kqhal_NandWrite(handle_, b * kBlock + first * kPage, data.data(), kPagesPerWrite * kPage); });
    ++writes_;
    if (n == kPagesPerWrite * kPage) {
      for (uint32_t i = 0; i < kPagesPerWrite; ++i) pages[first + i] = PageModel{true, stamps[i]};
      next_page_ = (first + kPagesPerWrite) % kPagesPerBlock;
      if (next_page_ == 0) ring_block_ = (ring_block_ + 1) % kRingBlocks;
      return true;
    }
    // The pages written are in doubt; those written before must hold.
    for (uint32_t i = 0; i < kPagesPerWrite; ++i) pages[first + i] = PageModel{};
    return failed_operation("write", static_cast<int>(n));
  }

  // A managed operation that failed: a cut (the step is retried after the
  // start), or a failing block the manager could not replace. The block is
  // erased again at its next turn; with no spare left it is the end.
  bool failed_operation(const char* what, int result) {
    next_page_ = 0;
    if (!chip().powered()) return true;
    ++failures_;
    if (spares().first > 0) return true;
    end_ = std::string("the managed ") + what + " of logical block " + std::to_string(ring_block_) + " returned " +
           std::to_string(result) + "; its lines:\n" + log_;
    return false;
  }

  std::string tool(const std::string& args) {
    std::string out;
#ifdef KQHAL_TOOL
    const std::string command = std::string(KQHAL_TOOL) + " --board " + dir_.string() + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
#else
    (void)args;
#endif
    return out;
  }

  uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  fs::path dir_;
  bool temporary_ = false;
  std::unique_ptr<sim::LiveBoard> live_;
  std::optional<os::ScopedKernel> scope_;
  NandHandle* handle_ = nullptr;
  PageModel pages_[kRingBlocks][kPagesPerBlock];
  uint32_t ring_block_ = 0, next_page_ = 0, stamp_ = 0;
  SysInfoParam record_{};
  std::optional<SysInfoParam> pending_;
  bool record_made_ = false;
  std::string log_, end_;
  uint32_t calls_ = 0;
  long cuts_ = 0, checks_ = 0, lost_ = 0, records_lost_ = 0, writes_ = 0, erases_ = 0, failures_ = 0;
};

TEST_F(Lifetime, AcknowledgedDataSurvivesUntilTheSparesAreUsedUp) {
  const uint32_t max_calls = env_number<uint32_t>("KQHAL_LIFETIME_MAX_CALLS", 200000);
  open_manager();
  const uint32_t total_spares = spares().second;
  ASSERT_GT(total_spares, 0u);
  bool ended = false;
  while (!ended && calls_ < max_calls && !HasFatalFailure()) {
    // A boot: a cut at a random operation within the next few hundred.
    chip().power_cut_after(between(1, 600));
    while (chip().powered() && calls_ < max_calls) {
      ++calls_;
      if (between(1, 250) == 1) {
        change_record();
      } else if (!record_step()) {
        ended = true;
        break;
      }
    }
    chip().power_cut_after(0);
    if (!chip().powered()) ++cuts_;
    restart();
    // Reported; the rest would repeat it, unless the whole life is asked for.
    if ((lost_ > 0 || records_lost_ > 0) && !getenv("KQHAL_LIFETIME_GO_ON")) break;
  }
  EXPECT_TRUE(ended) << "the manager still had spares after " << calls_ << " calls";
  const auto [free_spares, all_spares] = spares();
  uint64_t raw_cycles = 0, sysinfo_cycles = 0;
  for (uint32_t b = kRawFirstChipBlock; b < kChipBlocks; ++b) raw_cycles = std::max(raw_cycles, chip().erase_cycles(b));
  for (uint32_t b = 4; b < kRawFirstChipBlock; ++b) sysinfo_cycles = std::max(sysinfo_cycles, chip().erase_cycles(b));
  if (handle_) output_of([&] { kqhal_NandClose(&handle_); });
  printf("lifetime: seed %llu, endurance %u spread %u\n", static_cast<unsigned long long>(seed_),
         chip().wear().endurance, chip().wear().spread);
  printf("lifetime: the end: %s\n", end_.empty() ? "not reached" : end_.c_str());
  printf("%s", tool("nand info --bbm").c_str());
  printf("%s", tool("bbm show").c_str());
  printf("lifetime: %u calls (%ld managed writes, %ld erases, %ld failed), %ld power cuts, %ld checks at a start; "
         "%u of %u spares used; erase cycles reached: %llu on \"raw\", %llu on \"sys.info\"; worn-out operations %ld; "
         "acknowledged pages lost %ld, records lost %ld\n",
         calls_, writes_, erases_, failures_, cuts_, checks_, all_spares - free_spares, all_spares,
         static_cast<unsigned long long>(raw_cycles), static_cast<unsigned long long>(sysinfo_cycles),
         chip().worn_failures(), lost_, records_lost_);
  EXPECT_EQ(free_spares, 0u);
  EXPECT_EQ(lost_, 0) << "acknowledged pages lost";
  EXPECT_EQ(records_lost_, 0) << "sys.info records lost";
  EXPECT_EQ(chip().overprograms(), 0) << "pages programmed that were not erased";
}

}  // namespace
}  // namespace kqhal
