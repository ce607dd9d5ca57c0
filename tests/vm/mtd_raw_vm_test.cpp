// The MTD layer on the guest's "raw" partition (MTD 15 on nandsim): the
// attributes as the kernel's sysfs gives them, page I/O, spare bytes, the
// ECC accounting of a corrected and of an uncorrectable read, and the
// erase and program failures of bad and worn blocks. Each test works on
// erase blocks of its own (0-6 and 59-63 of "raw", the faulty ones set in
// guest.conf); the flash is fresh at every boot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mtd.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

std::vector<uint8_t> pattern(size_t len, uint8_t seed) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
  return bytes;
}

uint32_t number(const std::string& text) { return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 0)); }

TEST(MtdRawVm, LookupAndAttributesComeFromTheKernel) {
  EXPECT_EQ(Mtd_GetPartIndex("raw"), kRaw);
  EXPECT_EQ(Mtd_GetPartIndex("sys"), 0);  // a leading part of the name
  EXPECT_EQ(Mtd_GetPartIndex("fill"), 1);
  EXPECT_EQ(Mtd_GetPartIndex("absent"), -1);

  MtdPartInfo info;
  ASSERT_EQ(Mtd_GetPartInfoByIndex(kRaw, &info), 0);
  struct Field {
    const char* attribute;
    uint32_t value;
  };
  const Field fields[] = {
      {"size", info.size},
      {"subpagesize", info.subpagesize},
      {"writesize", info.writesize},
      {"erasesize", info.erasesize},
      {"numeraseregions", info.numeraseregions},
      {"oobsize", info.oobsize},
      {"flags", info.flags},
      {"offset", info.offset},
      {"bad_blocks", info.bad_blocks},
      {"bbt_blocks", info.bbt_blocks},
      {"ecc_failures", info.ecc_failures},
      {"ecc_step_size", info.ecc_step_size},
      {"ecc_strength", info.ecc_strength},
      {"bitflip_threshold", info.bitflip_threshold},
      {"corrected_bits", info.corrected_bits},
  };
  for (const Field& f : fields) {
    std::string text = mtd_attribute(kRaw, f.attribute);
    ASSERT_FALSE(text.empty()) << f.attribute;
    EXPECT_EQ(f.value, number(text)) << f.attribute << " = " << text;
  }
  EXPECT_EQ(info.index, 15u);  // the number asked for: sysfs has no such attribute
  EXPECT_STREQ(info.type, "nand\n");
  EXPECT_STREQ(info.name, "raw\n");
  EXPECT_EQ(std::to_string(info.dev_major) + ":" + std::to_string(info.dev_minor), mtd_attribute(kRaw, "dev"));
  // What the guest's flash is, as the library sees it.
  EXPECT_EQ(info.size, kRawSize);
  EXPECT_EQ(info.writesize, kPage);
  EXPECT_EQ(info.subpagesize, kPage / 4);  // the chip takes quarter-page programs
  EXPECT_EQ(info.erasesize, kBlock);
  EXPECT_EQ(info.oobsize, kSpare);
  EXPECT_EQ(info.offset, 0x240000u);
  EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_WRITEABLE));
  EXPECT_EQ(info.bad_blocks, 1u);
  EXPECT_EQ(info.ecc_step_size, 256u);
  EXPECT_EQ(info.ecc_strength, 1u);
  // A partition marked read-only has no flag set at all.
  EXPECT_EQ(Mtd_GetPartInfoHexItem(1, "flags"), 0);
  mtd_ecc_stats stats;
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &stats), 0);
  EXPECT_EQ(stats.badblocks, 1u);
}

TEST(MtdRawVm, ReadOnlyPartitionDoesNotOpenForWriting) {
  // The kernel refuses a read-write open of a read-only partition (EACCES).
  std::string out = test::output_of([] { EXPECT_EQ(Mtd_Open("fill01"), 255); });
  EXPECT_NE(out.find("[LOG]ERR:"), std::string::npos) << out;
  EXPECT_EQ(Mtd_GetItem(1), nullptr);
}

TEST(MtdRawVm, WriteReadEraseRoundTrip) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  NandInfo geometry;
  ASSERT_EQ(Mtd_GetInfo(kRaw, &geometry), 1);
  EXPECT_EQ(geometry.Size, kRawSize);
  EXPECT_EQ(geometry.BlockSize, kBlock);
  EXPECT_EQ(geometry.PageSize, kPage);
  EXPECT_EQ(geometry.SpareSize, kSpare);
  uint32_t start = 0;
  ASSERT_EQ(mtd_GetAbsOffset(kRaw, &start), 1);
  EXPECT_EQ(start, 0x240000u);

  ASSERT_EQ(Mtd_Erase(kRaw, 0, 2 * kBlock), 1);
  EXPECT_EQ(Mtd_IsEmpty(kRaw, 0, 2 * kBlock), 1);
  // Three pages and a part, the last page padded with 0xFF.
  std::vector<uint8_t> data = pattern(3 * kPage + 100, 7);
  ASSERT_EQ(Mtd_Write(kRaw, 0, data.data(), data.size()), data.size());
  std::vector<uint8_t> back(4 * kPage);
  ASSERT_EQ(Mtd_Read(kRaw, 0, back.data(), back.size()), back.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(Mtd_IsDataEmpty(back.data() + data.size(), back.size() - data.size()), 1);
  MtdDevice device(kRaw);
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device.read(0, data.size()), data);

  // Programmed flash and unaligned offsets are refused before the kernel.
  EXPECT_EQ(Mtd_Write(kRaw, 0, data.data(), kPage), 0u);
  EXPECT_EQ(Mtd_Write(kRaw, 4 * kPage + 100, data.data(), kPage), 0u);
  // A write across an erase block boundary.
  std::vector<uint8_t> across = pattern(2 * kPage, 99);
  ASSERT_EQ(Mtd_Write(kRaw, kBlock - kPage, across.data(), across.size()), across.size());
  EXPECT_EQ(device.read(kBlock - kPage, across.size()), across);

  // Erasing the first block leaves the second one's page.
  EXPECT_EQ(Mtd_Erase(kRaw, 100, kBlock), 0);
  EXPECT_EQ(Mtd_Erase(kRaw, 0, kBlock + 1), 0);
  ASSERT_EQ(Mtd_Erase(kRaw, 0, kBlock), 1);
  EXPECT_EQ(Mtd_IsEmpty(kRaw, 0, kBlock), 1);
  EXPECT_EQ(Mtd_IsEmpty(kRaw, kBlock, kPage), 0);

  // The kernel returns a short count at the partition's end: a failure.
  EXPECT_EQ(Mtd_Read(kRaw, geometry.Size - kPage, back.data(), 2 * kPage), 0u);
  EXPECT_EQ(Mtd_Read(kRaw, geometry.Size - kPage, back.data(), kPage), kPage);
}

TEST(MtdRawVm, SpareBytesBesideTheData) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  const uint32_t at = 4 * kBlock;
  ASSERT_EQ(Mtd_Erase(kRaw, at, kBlock), 1);
  // Bytes 0 and 1 of the spare area stay 0xFF: the bad-block marker.
  std::vector<uint8_t> spare = pattern(16, 1);
  spare[0] = spare[1] = 0xFF;
  std::vector<uint8_t> data = pattern(kPage, 3);
  ASSERT_EQ(Mtd_WiteWithSpare(kRaw, at, data.data(), data.size(), spare.data(), spare.size()), 1);
  std::vector<uint8_t> got(kSpare);
  ASSERT_EQ(Mtd_ReadSpare(kRaw, at + 100, got.data(), got.size()), kSpare);
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), got.begin()));
  // The kernel adds the data's ECC in the spare area's last 24 bytes.
  EXPECT_EQ(Mtd_IsDataEmpty(got.data() + 40, 24), 0);
  std::vector<uint8_t> back(kPage);
  ASSERT_EQ(Mtd_Read(kRaw, at, back.data(), kPage), kPage);
  EXPECT_EQ(back, data);
  // Data into programmed flash is refused, also with spare bytes.
  EXPECT_EQ(Mtd_WiteWithSpare(kRaw, at, data.data(), data.size(), spare.data(), spare.size()), 0);

  // Spare bytes alone, into the next page; its data stays erased.
  std::vector<uint8_t> alone = {0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_EQ(Mtd_WiteWithSpare(kRaw, at + kPage, nullptr, 0, alone.data(), alone.size()), 1);
  ASSERT_EQ(Mtd_ReadSpare(kRaw, at + kPage, got.data(), 8), 8u);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), got.begin()));
  EXPECT_EQ(Mtd_IsEmpty(kRaw, at + kPage, kPage), 1);
  // A whole spare area given with the data: the kernel keeps the caller's
  // first 40 bytes and puts the data's ECC over the last 24.
  std::vector<uint8_t> whole = pattern(kSpare, 40);
  whole[0] = whole[1] = 0xFF;
  ASSERT_EQ(Mtd_WiteWithSpare(kRaw, at + 3 * kPage, data.data(), data.size(), whole.data(), whole.size()), 1);
  ASSERT_EQ(Mtd_ReadSpare(kRaw, at + 3 * kPage, got.data(), kSpare), kSpare);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 40, got.begin()));
  EXPECT_FALSE(std::equal(whole.begin() + 40, whole.end(), got.begin() + 40));
  std::vector<uint8_t> first_ecc(kSpare);
  ASSERT_EQ(Mtd_ReadSpare(kRaw, at, first_ecc.data(), kSpare), kSpare);
  EXPECT_TRUE(std::equal(first_ecc.begin() + 40, first_ecc.end(), got.begin() + 40));  // same data, same ECC
  // More spare bytes than the page has.
  std::vector<uint8_t> too_many(kSpare + 1, 0xFF);
  EXPECT_EQ(Mtd_WiteWithSpare(kRaw, at + 2 * kPage, data.data(), kPage, too_many.data(), too_many.size()), 0);
}

// Writes with spare bytes place them from spare offset 0, where this
// kernel keeps the bad-block marker (byte 0 of the spare areas of a block's
// first two pages). The running kernel answers from the table it built when
// the chip was attached, so a marker byte written afterwards changes
// nothing until the markers are scanned again (the next start); an erase
// clears it.
TEST(MtdRawVm, SpareByteZeroIsTheBadBlockMarkerPosition) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  const uint32_t at = 59 * kBlock;
  ASSERT_EQ(Mtd_Erase(kRaw, at, kBlock), 1);
  ASSERT_EQ(device.is_bad(at), 0);
  std::vector<uint8_t> spare = {0x00, 0x5A, 0xA5, 0x00};
  std::vector<uint8_t> data = pattern(kPage, 5);
  ASSERT_EQ(Mtd_WiteWithSpare(kRaw, at, data.data(), data.size(), spare.data(), spare.size()), 1);
  ASSERT_EQ(Mtd_WiteWithSpare(kRaw, at + kPage, nullptr, 0, spare.data(), spare.size()), 1);
  // Stored where the marker is read from.
  std::vector<uint8_t> stored(kPage), stored_spare(kSpare);
  for (uint32_t page : {0u, 1u}) {
    ASSERT_TRUE(device.read_raw(at + page * kPage, stored, stored_spare));
    EXPECT_EQ(stored_spare[0], 0x00) << page;
    EXPECT_EQ(stored_spare[1], 0x5A) << page;
  }
  EXPECT_EQ(device.is_bad(at), 0);
  EXPECT_EQ(device.stray_marker_blocks(), std::vector<uint32_t>{59});
  std::vector<uint8_t> back(kPage);
  ASSERT_EQ(Mtd_Read(kRaw, at, back.data(), kPage), kPage);
  EXPECT_EQ(back, data);
  ASSERT_EQ(Mtd_Erase(kRaw, at, kBlock), 1);
  EXPECT_EQ(device.stray_marker_blocks(), std::vector<uint32_t>{});
  ASSERT_TRUE(device.read_raw(at, stored, stored_spare));
  EXPECT_EQ(Mtd_IsDataEmpty(stored_spare.data(), kSpare), 1);
}

TEST(MtdRawVm, CorrectedBitFlipIsFixedAndCounted) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  const uint32_t at = 5 * kBlock;
  ASSERT_EQ(Mtd_Erase(kRaw, at, kBlock), 1);
  std::vector<uint8_t> data = pattern(kPage, 11);
  ASSERT_EQ(Mtd_Write(kRaw, at, data.data(), data.size()), kPage);
  // Plant one flipped bit under the stored ECC, as worn flash would.
  std::vector<uint8_t> stored(kPage), spare(kSpare);
  ASSERT_TRUE(device.read_raw(at, stored, spare));
  ASSERT_EQ(stored, data);
  stored[300] ^= 0x08;
  ASSERT_TRUE(device.erase(at, kBlock));
  ASSERT_TRUE(device.write_raw(at, stored, spare));

  mtd_ecc_stats before, after;
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &before), 0);
  const mtd_ecc_stats ioctl_before = device.ecc_stats();
  std::vector<uint8_t> back(kPage);
  std::string out = test::output_of([&] { ASSERT_EQ(Mtd_Read(kRaw, at, back.data(), kPage), kPage); });
  EXPECT_EQ(back, data);
  EXPECT_EQ(out, "");  // a corrected read is no error
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &after), 0);
  EXPECT_EQ(after.corrected, before.corrected + 1);
  EXPECT_EQ(after.failed, before.failed);
  const mtd_ecc_stats ioctl_after = device.ecc_stats();
  EXPECT_EQ(ioctl_after.corrected, ioctl_before.corrected + 1);
  EXPECT_EQ(ioctl_after.failed, ioctl_before.failed);
}

// The kernel counts ECC failures per 256-byte ECC step, not per page: two
// double bit flips in two steps of one page are two failures.
TEST(MtdRawVm, EccFailuresAreCountedPerStep) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  const uint32_t at = 6 * kBlock;
  ASSERT_EQ(Mtd_Erase(kRaw, at, kBlock), 1);
  std::vector<uint8_t> data = pattern(kPage, 29);
  ASSERT_EQ(Mtd_Write(kRaw, at, data.data(), data.size()), kPage);
  std::vector<uint8_t> stored(kPage), spare(kSpare);
  ASSERT_TRUE(device.read_raw(at, stored, spare));
  for (uint32_t step : {0u, 3u}) {
    stored[step * 256 + 10] ^= 0x01;
    stored[step * 256 + 200] ^= 0x40;
  }
  ASSERT_TRUE(device.erase(at, kBlock));
  ASSERT_TRUE(device.write_raw(at, stored, spare));
  mtd_ecc_stats before, after;
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &before), 0);
  std::vector<uint8_t> back(kPage);
  std::string out = test::output_of([&] { EXPECT_EQ(Mtd_Read(kRaw, at, back.data(), kPage), kPage); });
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &after), 0);
  EXPECT_EQ(after.failed - before.failed, 2u);
  EXPECT_EQ(after.corrected, before.corrected);
  EXPECT_NE(out.find("Read,ECC errors (0 soft, 2 hard)"), std::string::npos) << out;
  EXPECT_EQ(back, stored);  // returned as stored
}

TEST(MtdRawVm, UncorrectableReadIsLoggedAndReturned) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  // nandsim returns garbage for every read of this page once it holds data.
  const uint32_t block = number_setting("KQHAL_VM_RAW_GRAVE_BLOCK") * kBlock;
  const uint32_t at = block + number_setting("KQHAL_VM_RAW_GRAVE_PAGE") * kPage;
  ASSERT_EQ(Mtd_Erase(kRaw, block, kBlock), 1);
  const std::vector<uint8_t> data = pattern(kPage, 23);
  ASSERT_EQ(Mtd_Write(kRaw, at, data.data(), kPage), kPage);
  mtd_ecc_stats before, after;
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &before), 0);
  const mtd_ecc_stats ioctl_before = device.ecc_stats();
  std::vector<uint8_t> back(kPage);
  std::string out = test::output_of([&] { EXPECT_EQ(Mtd_Read(kRaw, at, back.data(), kPage), kPage); });
  EXPECT_NE(out.find("[LOG]ERR:"), std::string::npos);
  EXPECT_NE(out.find("Read,ECC errors"), std::string::npos) << out;
  EXPECT_NE(back, data);  // returned as read
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &after), 0);
  EXPECT_GT(after.failed, before.failed);
  EXPECT_GT(device.ecc_stats().failed, ioctl_before.failed);
  // The next page of the block is sound.
  out = test::output_of([&] { EXPECT_EQ(Mtd_Read(kRaw, at + kPage, back.data(), kPage), kPage); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Mtd_IsDataEmpty(back.data(), kPage), 1);
}

TEST(MtdRawVm, BadAndWornBlocksFail) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  // Marked bad from the start: the kernel refuses to erase it.
  const uint32_t bad = number_setting("KQHAL_VM_RAW_BAD_BLOCK") * kBlock;
  EXPECT_EQ(device.is_bad(bad), 1);
  EXPECT_EQ(device.is_bad(bad - kBlock), 0);
  // Marking a block bad writes the marker 0x00 into the spare areas of its
  // first two pages; the data stays erased.
  std::vector<uint8_t> stored(kPage), spare(kSpare);
  for (uint32_t page : {0u, 1u, 2u}) {
    ASSERT_TRUE(device.read_raw(bad + page * kPage, stored, spare));
    EXPECT_EQ(spare[0], page < 2 ? 0x00 : 0xFF) << page;
    EXPECT_EQ(Mtd_IsDataEmpty(stored.data(), kPage), 1) << page;
  }
  std::string out = test::output_of([&] { EXPECT_EQ(Mtd_Erase(kRaw, bad, kBlock), 0); });
  EXPECT_NE(out.find("EraseBlock,erase failure"), std::string::npos) << out;
  // Programs are not checked against the table: a bad block takes data.
  std::vector<uint8_t> data = pattern(kPage, 17);
  EXPECT_EQ(Mtd_Write(kRaw, bad + 2 * kPage, data.data(), kPage), kPage);
  EXPECT_EQ(device.read(bad + 2 * kPage, kPage), data);
  // A range that reaches the bad block keeps the blocks erased before it.
  ASSERT_EQ(Mtd_Erase(kRaw, bad - 2 * kBlock, 2 * kBlock), 1);
  ASSERT_EQ(Mtd_Write(kRaw, bad - kBlock, data.data(), kPage), kPage);
  EXPECT_EQ(Mtd_Erase(kRaw, bad - kBlock, 2 * kBlock), 0);
  EXPECT_EQ(Mtd_IsEmpty(kRaw, bad - kBlock, kPage), 1);

  // Worn: erases succeed until the block's cycles are used up.
  const uint32_t weak = number_setting("KQHAL_VM_RAW_WEAK_BLOCK") * kBlock;
  const uint32_t cycles = number_setting("KQHAL_VM_RAW_WEAK_BLOCK_ERASES");
  for (uint32_t i = 0; i < cycles; ++i) EXPECT_EQ(Mtd_Erase(kRaw, weak, kBlock), 1) << i;
  out = test::output_of([&] { EXPECT_EQ(Mtd_Erase(kRaw, weak, kBlock), 0); });
  EXPECT_NE(out.find("EraseBlock,erase failure"), std::string::npos) << out;
  EXPECT_EQ(device.is_bad(weak), 0);  // a failed erase marks nothing

  // A page whose programs fail; the page after it takes data.
  const uint32_t worn_page = number_setting("KQHAL_VM_RAW_WEAK_PAGE_BLOCK") * kBlock;
  out = test::output_of([&] { EXPECT_EQ(Mtd_Write(kRaw, worn_page, data.data(), kPage), 0u); });
  EXPECT_NE(out.find("MtdWrite,write error"), std::string::npos) << out;
  // nandsim programs the page before it reports the failure.
  EXPECT_EQ(device.read(worn_page, kPage), data);
  EXPECT_EQ(Mtd_Write(kRaw, worn_page + kPage, data.data(), kPage), kPage);
  EXPECT_EQ(device.read(worn_page + kPage, kPage), data);
}

// Second run, after the driver reload (guest_init.sh): the bad block is
// bad again, and nandsim counts a worn block's erases from the start.
TEST(MtdRawVm, FaultsAfterReload) {
  OpenPartition raw("raw");
  ASSERT_EQ(raw.id(), kRaw);
  MtdDevice device(kRaw);
  EXPECT_EQ(device.is_bad(number_setting("KQHAL_VM_RAW_BAD_BLOCK") * kBlock), 1);
  EXPECT_EQ(Mtd_Erase(kRaw, number_setting("KQHAL_VM_RAW_WEAK_BLOCK") * kBlock, kBlock), 1);
  mtd_ecc_stats stats;
  ASSERT_EQ(Mtd_GetEccStatsByIndex(kRaw, &stats), 0);
  EXPECT_EQ(stats.failed, 0u);  // counters of the new attachment
}

}  // namespace
}  // namespace kqhal::vm
