// Disks beyond what 32 bits count: the sector count saturates so the disk
// opens, and transfers at byte positions past 4 GiB and 2 TiB land exactly
// where their sector says (a position computed in 32 bits would wrap onto
// the front of the disk). The simulated disks are sparse, so these run on
// 32-bit hosts too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include "block/block_handle.h"
#include "discovery/registry.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

constexpr uint64_t kTiB = uint64_t{1} << 40;

class LargeDisk : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h) kqHalSdmmcClose(&h);
    for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  }
  // Opens the SATA disk of `bytes` bytes in 512-byte sectors.
  kqHalHandle open_sata(uint64_t bytes) {
    sim::DiskConfig config;
    config.letter = 'a';
    config.sectors = bytes / 512;
    disk = sim::add_sata_disk(*board, config).disk;
    return kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  }

  sim::ScopedBoard board;
  std::shared_ptr<sim::BlockDisk> disk;
  kqHalHandle h = nullptr;
};

TEST_F(LargeDisk, SectorCountSaturatesAndNeverExceedsTheSize) {
  struct Case {
    const char* what;
    uint64_t bytes;
    uint32_t sectors;
  } cases[] = {
      {"4 GiB", uint64_t{4} << 30, 8388608u},
      {"2 TiB less one sector", 2 * kTiB - 512, 4294967295u},
      {"2 TiB", 2 * kTiB, 4294967295u},
      {"4 TB", 4000000000000ull, 4294967295u},
      {"4 TiB", 4 * kTiB, 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    sim::DiskConfig config;
    config.letter = 'a';
    config.sectors = c.bytes / 512;
    sim::add_sata_disk(*fresh, config);
    kqHalHandle opened = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->hTotalSize, c.bytes);
    EXPECT_EQ(opened->hSectorNum, c.sectors);
    EXPECT_LE(uint64_t{opened->hSectorNum} * opened->hSectorSize, opened->hTotalSize);
    t_SDInfo info{};
    ASSERT_EQ(kqHalSdmmcGetSDInfos(opened, &info), 1);
    EXPECT_EQ(info.totalSize, c.bytes);
    kqHalSdmmcClose(&opened);
    for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  }
}

TEST_F(LargeDisk, TransfersPastFourGiBAndTwoTiBLandOnTheirSector) {
  h = open_sata(4 * kTiB);
  ASSERT_NE(h, nullptr);
  void* buf = nullptr;
  ASSERT_EQ(kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 0), 0);
  auto* bytes = static_cast<uint8_t*>(buf);

  const uint32_t sectors[] = {
      8388608u + 17,      // just past 4 GiB
      4294967295u - 7,    // the last writable run below 2 TiB
      2147483648u + 3,    // past 1 TiB: the int sector argument is negative
  };
  for (uint32_t sector : sectors) {
    SCOPED_TRACE(sector);
    const size_t chunks_before = disk->chunks_in_use();
    memset(bytes, static_cast<int>(sector & 0xFF) | 1, 4096);
    ASSERT_EQ(kqHalSdmmcWrite(h, static_cast<int>(sector), buf, 4096), 4096);
    // The data is on sectors sector..sector+7, and nowhere else: not at the
    // 32-bit wrap of its byte position, and in no new chunk but its own.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(disk->sector(uint64_t{sector} + i)[0], bytes[0]);
    const uint64_t wrapped = (uint64_t{sector} * 512) & 0xFFFFFFFFu;
    EXPECT_EQ(disk->byte_at(wrapped), 0);
    EXPECT_EQ(disk->chunks_in_use(), chunks_before + 1);

    memset(bytes, 0, 4096);
    ASSERT_EQ(kqHalSdmmcRead(h, static_cast<int>(sector), buf, 4096), 4096);
    EXPECT_EQ(bytes[4095], static_cast<uint8_t>((sector & 0xFF) | 1));
  }

  // An erase past 2 TiB - 4 KiB sets exactly its sectors to 0xFF.
  const uint32_t erased = 4294967295u - 3;
  EXPECT_EQ(kqHalSdmmcErase(h, static_cast<int>(erased), 2048), 2048);
  EXPECT_EQ(disk->sector(erased)[0], 0xFF);
  EXPECT_EQ(disk->sector(uint64_t{erased} + 3)[511], 0xFF);
  EXPECT_EQ(disk->byte_at((uint64_t{erased} + 4) * 512), 0);
  // The last addressable sector is 4294967294; the next is out of range.
  EXPECT_EQ(kqHalSdmmcRead(h, static_cast<int>(4294967295u), buf, 512), -1);
  kqHalSdmmcDualBufferFree(h, buf, nullptr);
}

}  // namespace
}  // namespace kqhal
