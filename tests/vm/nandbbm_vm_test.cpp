// The bad-block manager on a managed "raw" handle (kqhal_NandOpen("raw", 1))
// on nandsim: three real replacements, each onto one of the region's three
// spare blocks (raw 249-251; the table lives in raw 252-255):
//   - raw block 20 erases once, then fails (an erase replacement);
//   - page 5 of raw block 21 fails every program (a write replacement: the
//     pages in front of it, with their spare bytes, and a page behind it
//     written before go onto the spare around the write);
//   - page 3 of raw block 60, bad to the kernel from the start, fails every
//     program (a write replacement whose front copy comes from a block that
//     carries the kernel's bad-block marker).
// Checked: the data, the table as the manager shows it and as stored in
// each of its four copies, the kernel's view of every block involved, and
// that no good block carries a bad-block marker (the kernel's scan would
// take it as bad at the next start). Then again after a re-open, and after
// the guest's reload of the NAND driver with the saved flash. Besides, a
// page written again, whose first write fails (the MTD layer refuses a page
// that is not erased): retried in place in a block that holds nothing else
// (raw block 23), never in one that holds other pages (raw block 22).
// Uses raw blocks 20-23 and 60 (page 3) and the region's last seven.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kqhal_nand.h"
#include "mtd.h"
#include "nandbbm.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr int kFlashId = 11;  // the manager's name for "raw"
constexpr uint32_t kBlocks = kRawSize / kBlock;
constexpr uint32_t kSpares = 3;
constexpr uint32_t kFirstSpare = kBlocks - 4 - kSpares;
constexpr uint32_t kTableLen = 32 + 4 * kSpares;
// The page of the failing block written behind its failing page first.
constexpr uint32_t kPagesBehind = 2;

std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return bytes;
}

// Spare bytes the tests store with page 0 of raw block 21: bytes 0 and 1,
// the kernel's marker position, stay erased.
std::vector<uint8_t> tagged_spare() {
  std::vector<uint8_t> spare = pattern(16, 0x40);
  spare[0] = spare[1] = 0xFF;
  return spare;
}

struct ManagedRaw {
  ManagedRaw() : h(kqhal_NandOpen("raw", 1)) {}
  ~ManagedRaw() {
    if (h) kqhal_NandClose(&h);
  }
  NandHandle* h;
};

// The blocks of the scenario, from guest.conf.
struct Scenario {
  uint32_t erase_block = number_setting("KQHAL_VM_BBM_WEAK_BLOCK");
  uint32_t erases = number_setting("KQHAL_VM_BBM_WEAK_BLOCK_ERASES");
  uint32_t page_block = number_setting("KQHAL_VM_BBM_WEAK_PAGE_BLOCK");
  uint32_t page = number_setting("KQHAL_VM_BBM_WEAK_PAGE");
  uint32_t bad_block = number_setting("KQHAL_VM_RAW_BAD_BLOCK");
  uint32_t bad_block_page = number_setting("KQHAL_VM_BBM_BAD_BLOCK_WEAK_PAGE");
};

// What the replacements leave: the table's entries in order.
struct Entry {
  uint8_t state, flag;
  uint32_t logical_block;
};

std::vector<Entry> expected_entries(const Scenario& s) {
  return {{2, 4, s.erase_block}, {2, 1, s.page_block}, {2, 1, s.bad_block}};
}

// The data each logical block holds once the scenario ran.
void expect_data(NandHandle* h, const Scenario& s) {
  std::vector<uint8_t> back(2 * kPage);
  ASSERT_EQ(kqhal_NandRead(h, s.erase_block * kBlock, back.data(), back.size()), back.size());
  EXPECT_EQ(back, pattern(2 * kPage, 1));
  back.resize((s.page + 1) * kPage);
  ASSERT_EQ(kqhal_NandRead(h, s.page_block * kBlock, back.data(), back.size()), back.size());
  EXPECT_EQ(back, pattern(back.size(), 2));
  back.resize(kPage);
  ASSERT_EQ(kqhal_NandRead(h, s.page_block * kBlock + (s.page + kPagesBehind) * kPage, back.data(), kPage), kPage);
  EXPECT_EQ(back, pattern(kPage, 4)) << "the page behind the failed write";
  std::vector<uint8_t> spare(16);
  ASSERT_EQ(kqhal_NandReadSpare(h, s.page_block * kBlock, spare.data(), spare.size()), spare.size());
  EXPECT_EQ(spare, tagged_spare());
  back.resize(kPage);
  ASSERT_EQ(kqhal_NandRead(h, s.bad_block * kBlock + s.bad_block_page * kPage, back.data(), kPage), kPage);
  EXPECT_EQ(back, pattern(kPage, 3));
}

// The table as the manager holds it, against the expected entries, and
// the four stored copies: each one the table's bytes at its block's start.
void expect_table(const Scenario& s) {
  NandBbmInfo* info = TNandBbm_GetInfo(kFlashId, 0, kBlock);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ReMapBlkCnt, kSpares);
  EXPECT_EQ(info->BadBlkCnt, 3u);
  EXPECT_EQ(TNandBbm_GetMapRegionBegAddr(info), kFirstSpare * kBlock);
  const std::vector<Entry> entries = expected_entries(s);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info->ReMapBlk[i].State, entries[i].state);
    EXPECT_EQ(info->ReMapBlk[i].Flag, entries[i].flag);
    EXPECT_EQ(info->ReMapBlk[i].LBlk, entries[i].logical_block);
    EXPECT_EQ(TNandBbm_GetPhyAddr(info, entries[i].logical_block * kBlock + kPage), (kFirstSpare + i) * kBlock + kPage);
  }
  const std::string dump = test::output_of([&] { TNandBbm_DumpInfo(info); });
  char line[96];
  snprintf(line, sizeof line, "NandBbm:ReMapBlk[0],S=REMAP,F=0x4,LA=0x%x,PA=0x%x", s.erase_block * kBlock,
           kFirstSpare * kBlock);
  EXPECT_NE(dump.find(line), std::string::npos) << dump;
  MtdDevice device(kRaw);
  for (uint32_t copy = 0; copy < 4; ++copy) {
    const std::vector<uint8_t> stored = device.read((kBlocks - 4 + copy) * kBlock, kTableLen);
    ASSERT_EQ(stored.size(), kTableLen);
    EXPECT_EQ(memcmp(stored.data(), info, kTableLen), 0) << "copy " << copy;
  }
}

// The kernel's view: the blocks the manager retired stay good to it (the
// manager never marks a block bad in the kernel; its table alone keeps them
// out of use), only the bad block of guest.conf is bad, the spares are good,
// and no good block carries a marker its next scan would find.
void expect_kernel_view(const Scenario& s) {
  MtdDevice device(kRaw);
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device.is_bad(s.erase_block * kBlock), 0);
  EXPECT_EQ(device.is_bad(s.page_block * kBlock), 0);
  EXPECT_EQ(device.is_bad(s.bad_block * kBlock), 1);
  for (uint32_t i = 0; i < kSpares; ++i) EXPECT_EQ(device.is_bad((kFirstSpare + i) * kBlock), 0) << i;
  EXPECT_EQ(mtd_attribute(kRaw, "bad_blocks"), "1");
  EXPECT_EQ(device.stray_marker_blocks(), std::vector<uint32_t>{});
}

TEST(NandBbmVm, FailedBlocksAreReplacedAndTheDataStays) {
  const Scenario s;
  {
    ManagedRaw raw;
    ASSERT_NE(raw.h, nullptr);
    NandInfo info;
    ASSERT_EQ(kqhal_NandGetInfo(raw.h, &info), 1);
    EXPECT_EQ(info.Size, kFirstSpare * kBlock);  // the logical part only

    // An erase that fails moves the block onto the first spare.
    const uint32_t worn = s.erase_block * kBlock;
    for (uint32_t i = 0; i < s.erases; ++i) ASSERT_EQ(kqhal_NandErase(raw.h, worn, kBlock), 1) << i;
    const std::vector<uint8_t> old_data = pattern(kPage, 9);
    ASSERT_EQ(kqhal_NandWrite(raw.h, worn, old_data.data(), kPage), kPage);
    ASSERT_EQ(kqhal_NandErase(raw.h, worn, kBlock), 1);
    std::vector<uint8_t> back(kPage);
    ASSERT_EQ(kqhal_NandRead(raw.h, worn, back.data(), kPage), kPage);
    EXPECT_EQ(Mtd_IsDataEmpty(back.data(), kPage), 1);
    const std::vector<uint8_t> first = pattern(2 * kPage, 1);
    ASSERT_EQ(kqhal_NandWrite(raw.h, worn, first.data(), first.size()), first.size());

    // A program that fails: the pages in front of it, spare bytes included,
    // and the page written behind it move with the block onto the second
    // spare.
    const uint32_t paged = s.page_block * kBlock;
    ASSERT_EQ(kqhal_NandErase(raw.h, paged, kBlock), 1);
    const std::vector<uint8_t> second = pattern((s.page + 1) * kPage, 2);
    const std::vector<uint8_t> behind = pattern(kPage, 4);
    const std::vector<uint8_t> spare = tagged_spare();
    ASSERT_EQ(kqhal_NandWriteWithSpare(raw.h, paged, second.data(), kPage, spare.data(), spare.size()), 1);
    ASSERT_EQ(kqhal_NandWrite(raw.h, paged + kPage, second.data() + kPage, (s.page - 1) * kPage),
              (s.page - 1) * kPage);
    ASSERT_EQ(kqhal_NandWrite(raw.h, paged + (s.page + kPagesBehind) * kPage, behind.data(), kPage), kPage);
    ASSERT_EQ(kqhal_NandWrite(raw.h, paged + s.page * kPage, second.data() + s.page * kPage, kPage), kPage);

    // The same on the block that is bad to the kernel: its front pages,
    // whose spare areas hold the kernel's marker, go onto the third spare.
    const std::vector<uint8_t> third = pattern(kPage, 3);
    ASSERT_EQ(kqhal_NandWrite(raw.h, s.bad_block * kBlock + s.bad_block_page * kPage, third.data(), kPage), kPage);

    expect_data(raw.h, s);
    expect_table(s);
    // Where the data physically is now.
    MtdDevice device(kRaw);
    EXPECT_EQ(device.read(kFirstSpare * kBlock, first.size()), first);
    EXPECT_EQ(device.read((kFirstSpare + 1) * kBlock, second.size()), second);
    EXPECT_EQ(device.read((kFirstSpare + 1) * kBlock + (s.page + kPagesBehind) * kPage, kPage), behind);
  }
  expect_kernel_view(s);
  // A new handle loads the table from the flash.
  ManagedRaw again;
  ASSERT_NE(again.h, nullptr);
  expect_table(s);
  expect_data(again.h, s);
}

// A write that failed once, with nothing to replace: a page written again.
// In raw block 23, which holds nothing else, it is retried in place: the
// block is erased and the page written; no table is written. Raw block 22
// holds pages in front of the page and behind it: it is not erased (a
// power cut between the erase and the pages put back would lose them); the
// write goes to a replacement, and with every spare taken (by the test
// above) it fails with 0, the block keeping every page as it was.
TEST(NandBbmVm, AWriteIsRetriedInPlaceOnlyInABlockThatHoldsNothingElse) {
  ManagedRaw raw;
  ASSERT_NE(raw.h, nullptr);
  const NandBbmInfo* info = TNandBbm_GetInfo(kFlashId, 0, kBlock);
  ASSERT_NE(info, nullptr);
  const uint32_t page_id = info->PageId;
  MtdDevice device(kRaw);

  const uint32_t empty = 23 * kBlock;
  ASSERT_EQ(kqhal_NandErase(raw.h, empty, kBlock), 1);
  const std::vector<uint8_t> old1 = pattern(kPage, 12), new1 = pattern(kPage, 14);
  ASSERT_EQ(kqhal_NandWrite(raw.h, empty + kPage, old1.data(), kPage), kPage);
  uint32_t written = 0;
  std::string out = test::output_of([&] { written = kqhal_NandWrite(raw.h, empty + kPage, new1.data(), kPage); });
  ASSERT_EQ(written, kPage) << out;
  EXPECT_NE(out.find("CNandBbm:FlashWriteData,Write Error,ReErase OK"), std::string::npos) << out;
  EXPECT_EQ(out.find("DealBadBlk"), std::string::npos) << "no replacement: " << out;
  std::vector<uint8_t> expected(4 * kPage, 0xFF);
  std::copy(new1.begin(), new1.end(), expected.begin() + kPage);
  EXPECT_EQ(device.read(empty, expected.size()), expected);

  for (uint32_t i = 0; i < kSpares; ++i) ASSERT_EQ(info->ReMapBlk[i].State, 2) << "spare " << i << " is taken";
  const uint32_t at = 22 * kBlock;
  ASSERT_EQ(kqhal_NandErase(raw.h, at, kBlock), 1);
  const std::vector<uint8_t> page0 = pattern(kPage, 11), page3 = pattern(kPage, 13), spare = tagged_spare();
  ASSERT_EQ(kqhal_NandWriteWithSpare(raw.h, at, page0.data(), kPage, spare.data(), spare.size()), 1);
  ASSERT_EQ(kqhal_NandWrite(raw.h, at + kPage, old1.data(), kPage), kPage);
  ASSERT_EQ(kqhal_NandWrite(raw.h, at + 3 * kPage, page3.data(), kPage), kPage);
  const std::vector<uint8_t> before = device.read(at, kBlock);
  out = test::output_of([&] { written = kqhal_NandWrite(raw.h, at + kPage, new1.data(), kPage); });
  EXPECT_EQ(written, 0u) << out;
  EXPECT_EQ(out.find("ReErase"), std::string::npos) << "no retry in place: " << out;
  EXPECT_NE(out.find("NandBbmErr:FlashWriteBlock DealBadBlk Error"), std::string::npos) << out;
  EXPECT_EQ(info->PageId, page_id) << "no table written";
  EXPECT_EQ(device.read(at, kBlock), before) << "the block as it was";
  std::vector<uint8_t> spare_back(16);
  ASSERT_EQ(kqhal_NandReadSpare(raw.h, at, spare_back.data(), spare_back.size()), spare_back.size());
  EXPECT_EQ(spare_back, spare);
}

// Second run, after the driver reload (guest_init.sh): the kernel scanned
// the markers anew, and the manager finds its table and the data where the
// first run left them.
TEST(NandBbmVm, ReplacementsAfterReload) {
  const Scenario s;
  expect_kernel_view(s);
  ManagedRaw raw;
  ASSERT_NE(raw.h, nullptr);
  expect_table(s);
  expect_data(raw.h, s);
  // The replaced block is in use at its new place: erase and write again.
  const uint32_t paged = s.page_block * kBlock;
  ASSERT_EQ(kqhal_NandErase(raw.h, paged, kBlock), 1);
  const std::vector<uint8_t> data = pattern(kPage, 77);
  ASSERT_EQ(kqhal_NandWrite(raw.h, paged + s.page * kPage, data.data(), kPage), kPage);
  MtdDevice device(kRaw);
  EXPECT_EQ(device.read((kFirstSpare + 1) * kBlock + s.page * kPage, kPage), data);
}

}  // namespace
}  // namespace kqhal::vm
