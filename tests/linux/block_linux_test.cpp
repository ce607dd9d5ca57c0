// The block layer on real loop devices opened for direct I/O, with 512- and
// 4096-byte logical sectors: geometry, direct transfers and the sector
// engine as the kernel enforces them.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "block/block_handle.h"
#include "core/log.h"
#include "block/sector_engine.h"
#include "support/log_capture.h"
#include "support/loop_handle_test.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Each test runs once per logical sector size, the test parameter, so lengths are computed from
// sector_size() and not from a fixed 512.
class BlockLayerLinux : public test::LoopHandleTest {};

TEST_P(BlockLayerLinux, GeometryComesFromTheKernel) {
  hDevSdmmc* h = h_->get();
  EXPECT_EQ(hDevBlock_blkdev_status_obtain(h), 1);
  EXPECT_EQ(h->hTotalSize, kDeviceBytes);
  EXPECT_EQ(h->hSectorSize, sector_size());
  // The count is in logical sectors, so the same device has an eighth as many at 4096 bytes as at
  // 512.
  EXPECT_EQ(h->hSectorNum, kDeviceBytes / sector_size());
}

TEST_P(BlockLayerLinux, SectorEngineRoundTripsThroughDirectIo) {
  hDevSdmmc* h = h_->get();
  uint8_t* buf = h_->buf();
  for (int n : {1, 16, 256}) {
    SCOPED_TRACE(n);
    int size = n * static_cast<int>(sector_size());
    // Adding n gives each round its own pattern, so bytes left on the device by an earlier round
    // fail the check below. As size is a multiple of 256, the last byte is 250, 9 and 249 for n of
    // 1, 16 and 256.
    for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i * 7 + n);
    EXPECT_EQ(hDevBlock_block_sector_write(h, 3, buf, size), size);
    memset(buf, 0, static_cast<size_t>(size));
    EXPECT_EQ(hDevBlock_block_sector_read(h, 3, buf, size), size);
    EXPECT_EQ(buf[size - 1], static_cast<uint8_t>((size - 1) * 7 + n));
  }
  h->noFlush = 1;
  EXPECT_EQ(hDevBlock_block_sector_write(h, 0, buf, block::kDataBufferSize), block::kDataBufferSize);
  EXPECT_EQ(h->stat, stat_Ok);
}

TEST_P(BlockLayerLinux, EraseFillsWithOnes) {
  hDevSdmmc* h = h_->get();
  int size = 4 * static_cast<int>(sector_size());
  // The marker takes the place of the data pointer: the ordinary sector write then fills sectors 8
  // to 11 with 0xFF and returns the length as for data.
  EXPECT_EQ(hDevBlock_block_sector_write(h, 8, block::kEraseMarker, size), size);
  EXPECT_EQ(hDevBlock_block_sector_read(h, 8, h_->buf(), size), size);
  for (int i = 0; i < size; ++i) ASSERT_EQ(h_->buf()[i], 0xFF) << i;
}

TEST_P(BlockLayerLinux, RangeAndEndOfDevice) {
  hDevSdmmc* h = h_->get();
  uint32_t last = h->hSectorNum - 1;
  int ss = static_cast<int>(sector_size());
  EXPECT_EQ(hDevBlock_block_sector_read(h, last, h_->buf(), ss), ss);
  // A start at hSectorNum, one past the last sector, is an error and not a read of zero bytes.
  EXPECT_EQ(hDevBlock_block_sector_read(h, last + 1, h_->buf(), ss), -1);
  // Starting in range and running past the end: the kernel's short count.
  EXPECT_EQ(hDevBlock_block_sector_read(h, last, h_->buf(), 4 * ss), ss);
  EXPECT_EQ(hDevBlock_block_sector_write(h, last, h_->buf(), 4 * ss), ss);
}

TEST_P(BlockLayerLinux, PartialSectorsAreRefusedBeforeTheKernel) {
  hDevSdmmc* h = h_->get();
  LogCapture log(core::kErr);
  // 1000 is a multiple of neither sector size. The refusal has no common return value: the read
  // gives -11, the write -1 and the erase 0, so a caller has to know which one it called or look
  // at stat.
  EXPECT_EQ(hDevBlock_block_direct_read(h, h_->buf(), 1000), -11);
  EXPECT_EQ(hDevBlock_block_direct_write(h, 0, h_->buf(), 1000), -1);
  EXPECT_EQ(hDevBlock_block_direct_erase(h, 0, 1000), 0);
  EXPECT_EQ(h->stat, stat_IoIllegal);
  if (sector_size() == 4096) {
    // One 512-byte sector is not a whole sector here.
    EXPECT_EQ(hDevBlock_block_sector_read(h, 0, h_->buf(), 512), -11);
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, BlockLayerLinux, ::testing::Values(512u, 4096u),
                         test::sector_size_name);

}  // namespace
}  // namespace kqhal
