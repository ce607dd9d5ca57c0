/*
 * Writes patterned pages through a managed handle on a simulated chip, cuts the power or wears
 * blocks out on the way, and compares what the board then shows with what was acknowledged. A
 * successful write adds its pages to acked_ and raises needed_ to the newest table stored, and
 * violations() holds the board to both. The two therefore describe one chip state, so keep_start()
 * and start_over() save and restore them together with the chip. A cut write always ends in a
 * restart, so later checks go through a reopened handle.
 */
#include "torture/managed_cuts.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "badblock/table_codec.h"
#include "nandbbm.h"

namespace kqhal::torture {
namespace {

constexpr int kFlashId = 11;  // the manager's name for "raw"

// Runs `body` with standard output going nowhere: the library logs every
// step of a failing write, and the runs make tens of thousands of calls, too
// many to capture each one's output.
template <class Body>
void quietly(Body&& body) {
  static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);  // kept for the process
  // Text buffered before the switch must reach the real output first. The flush after the body
  // likewise sends the library's buffered text to /dev/null before the descriptor is restored.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  body();
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
}

// The table the manager holds for "raw", or null.
const NandBbmInfo* managed_table() {
  const NandBbmInfo* info = nullptr;
  quietly([&] { info = TNandBbm_GetInfo(kFlashId, 0, 1); });
  return info;
}

}  // namespace

const char* wear_name(Wear wear) {
  switch (wear) {
    case Wear::kPagePrograms:
      return "the page's programs fail";
    case Wear::kBlockPrograms:
      return "the block's programs fail";
    default:
      return "the block's programs and erases fail";
  }
}

ManagedCutTest::ManagedCutTest(uint32_t pages_per_block, uint32_t chip_blocks)
    : TortureTest(pages_per_block, chip_blocks, kFirstRawBlock) {}

void ManagedCutTest::SetUp() {
  quietly([&] { handle = kqhal_NandOpen("raw", 1); });
  ASSERT_NE(handle, nullptr);
}

void ManagedCutTest::TearDown() {
  if (handle) quietly([&] { kqhal_NandClose(&handle); });
  TortureTest::TearDown();
}

std::vector<uint8_t> ManagedCutTest::content(uint32_t lblk, uint32_t page) {
  std::vector<uint8_t> bytes(kPage);
  // The sum wraps at 256: block 5, page 3 starts with 155 + 15 + 1 = 171, then 178. The next page
  // differs in every byte, so a read from the neighbouring page shows up.
  for (uint32_t i = 0; i < kPage; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + lblk * 31 + page * 5 + 1);
  return bytes;
}

bool ManagedCutTest::write(uint32_t lblk, uint32_t first, uint32_t count) {
  std::vector<uint8_t> data;
  for (uint32_t page = first; page < first + count; ++page) {
    const std::vector<uint8_t> one = content(lblk, page);
    data.insert(data.end(), one.begin(), one.end());
  }
  uint32_t done = 0;
  quietly([&] {
    done = kqhal_NandWrite(handle, lblk * block_size() + first * kPage, data.data(), static_cast<uint32_t>(data.size()));
  });
  // A short write counts as failed as a whole: none of its pages is recorded, even if some reached
  // the flash.
  if (done != data.size()) return false;
  for (uint32_t page = first; page < first + count; ++page) acked_.insert({lblk, page});
  needed_ = std::max(needed_, stored_page_id());
  return true;
}

bool ManagedCutTest::write_cut_at(long cut, uint32_t lblk, uint32_t first, uint32_t count) {
  flash.chip().power_cut_after(cut);
  const bool acknowledged = write(lblk, first, count);
  // Disarmed before the restart, or a cut that the write was too short to reach could fall into
  // the reopening.
  flash.chip().power_cut_after(0);
  restart();
  return acknowledged;
}

void ManagedCutTest::wear(uint32_t lblk, uint32_t page, Wear wear) {
  // This is the block's home before any remapping, so a spare that has taken its place is not
  // affected.
  const uint32_t block = chip_block(lblk);
  if (wear == Wear::kPagePrograms) {
    flash.chip().fail_page_programs(block * pages_per_block() + page);
    return;
  }
  flash.chip().fail_programs(block);
  if (wear == Wear::kProgramsAndErases) flash.chip().fail_erases(block);
}

void ManagedCutTest::restart() {
  flash.reboot();
  quietly([&] {
    if (handle) kqhal_NandClose(&handle);
    handle = kqhal_NandOpen("raw", 1);
  });
  ASSERT_NE(handle, nullptr) << "reopening raw after a reboot";
}

void ManagedCutTest::keep_start() {
  start_chip_.emplace(flash.chip());
  start_acked_ = acked_;
  start_needed_ = needed_;
}

void ManagedCutTest::start_over() {
  // keep_start() must have run before, as start_chip_ is empty until then. The chip is put back
  // before the restart so that the handle is reopened on the restored flash.
  flash.chip() = *start_chip_;
  acked_ = start_acked_;
  needed_ = start_needed_;
  restart();
}

uint32_t ManagedCutTest::page_id() const {
  const NandBbmInfo* info = managed_table();
  return info ? info->PageId : 0;
}

uint32_t ManagedCutTest::stored_page_id() const {
  // The region covers all of "raw"; its copies lie in the last four blocks.
  const uint32_t last = flash.chip().geometry().block_count - 1;
  uint32_t newest = 0;
  // With 338 blocks this reads the first page of blocks 334 to 337. Copies that don't decode are
  // skipped, and 0 means none did.
  for (uint32_t block = last - 3; block <= last; ++block) {
    const auto copy = bbm_test::decode_table(flash.chip().page_data(block * pages_per_block()));
    if (copy) newest = std::max(newest, copy->page_id);
  }
  return newest;
}

// A step below 1 would keep the callers' loops from ever advancing.
long ManagedCutTest::cut_stride() { return std::max(1L, env_count("KQHAL_CUT_STRIDE", 1)); }

std::string ManagedCutTest::violations() const {
  std::ostringstream out;
  const NandBbmInfo* info = managed_table();
  if (!info) return "no region registered; ";
  if (info->PageId < needed_) {
    out << "table " << info->PageId << " registered, older than table " << needed_ << " needed; ";
  }
  std::map<uint16_t, int> remapped;
  // Comparing the count with exactly 2 reports a block once, even if a third entry names it.
  for (uint32_t i = 0; i < info->ReMapBlkCnt; ++i) {
    if (info->ReMapBlk[i].State == 2 && ++remapped[info->ReMapBlk[i].LBlk] == 2) {
      out << "logical block " << info->ReMapBlk[i].LBlk << " mapped twice; ";
    }
  }
  uint32_t lost = 0;
  std::ostringstream which;
  // Each logical block in one read (the acknowledged pages are sorted by
  // block), every acknowledged page of it compared.
  quietly([&] {
    std::vector<uint8_t> got(block_size());
    // No block has this number, so the first key triggers a read. n is kept for the block's other
    // keys: a short read counts all its acknowledged pages as lost.
    uint32_t read_block = UINT32_MAX;
    uint32_t n = 0;
    for (const PageKey& key : acked_) {
      if (key.first != read_block) {
        read_block = key.first;
        n = kqhal_NandRead(handle, key.first * block_size(), got.data(), block_size());
      }
      const std::vector<uint8_t> want = content(key.first, key.second);
      if (n != block_size() || !std::equal(want.begin(), want.end(), got.begin() + key.second * kPage)) {
        if (lost++ < 4) which << " " << key.first << "/" << key.second;
      }
    }
  });
  if (lost) out << lost << " acknowledged pages lost (block/page" << which.str() << (lost > 4 ? " ..." : "") << "); ";
  if (flash.chip().overprograms()) out << "pages programmed that were not erased; ";
  return out.str();
}

}  // namespace kqhal::torture
