// The exported data, presence and sync calls on a handle over a real loop
// device opened for direct I/O, with 512- and 4096-byte logical sectors.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <memory>
#include <string>

#include "block/block_handle.h"
#include "storage/identify.h"
#include "core/log.h"
#include "kqhal.h"
#include "support/log_capture.h"
#include "support/loop_handle_test.h"

namespace kqhal {
namespace {


// Drives the exported data, sync and presence calls on an open loop-device handle, once for each
// sector size listed at the end. Data passes through the handle's own buffer. The data calls take
// their start in sectors but their length in bytes, and sectors() converts, so the same
// expectations hold for 512 and 4096 bytes.
class StorageIoLinux : public test::LoopHandleTest {
 protected:
  // Asks for the first buffer only. The pointer is the handle's own h_->buf(), as the first test
  // checks, so the tests do not free it.
  uint8_t* buffer() {
    void* a = nullptr;
    EXPECT_EQ(kqHalSdmmcDualBufferAlloc(h_->get(), &a, nullptr, 11), 0);
    return static_cast<uint8_t*>(a);
  }

};

TEST_P(StorageIoLinux, WriteReadAndEraseWholeSectors) {
  hDevSdmmc* h = h_->get();
  uint8_t* buf = buffer();
  ASSERT_EQ(buf, h_->buf());
  const int size = sectors(16);
  // 31 is odd, so any 256 bytes in a row hold each value once and a byte out of place shows.
  for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i * 31 + 7);
  EXPECT_EQ(kqHalSdmmcWrite(h, 3, buf, size), size);
  memset(buf, 0, static_cast<size_t>(size));
  EXPECT_EQ(kqHalSdmmcRead(h, 3, buf, size), size);
  for (int i = 0; i < size; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i * 31 + 7)) << i;

  EXPECT_EQ(kqHalSdmmcErase(h, 5, sectors(4)), sectors(4));
  EXPECT_EQ(kqHalSdmmcRead(h, 3, buf, size), size);
  for (int i = 0; i < size; ++i) {
    // The read starts at sector 3 and the erase at sector 5, so the erased part begins 2 sectors
    // into the buffer and ends before sector 6. With 512-byte sectors that is bytes 1024 to 3071,
    // which read as 0xFF, not zero.
    const bool erased = i >= sectors(2) && i < sectors(6);
    ASSERT_EQ(buf[i], erased ? 0xFF : static_cast<uint8_t>(i * 31 + 7)) << i;
  }

  // The whole buffer in one request; the last sector; one past the end.
  EXPECT_EQ(kqHalSdmmcWrite(h, 0, buf, block::kDataBufferSize), block::kDataBufferSize);
  const int last = static_cast<int>(h->hSectorNum) - 1;
  EXPECT_EQ(kqHalSdmmcRead(h, last, buf, sectors(1)), sectors(1));
  test::LogCapture quiet(core::kErr);
  EXPECT_EQ(kqHalSdmmcRead(h, last + 1, buf, sectors(1)), -1);
  // A refused request must also give up its busy mark.
  EXPECT_EQ(h->ioBusy, 0);
}

TEST_P(StorageIoLinux, SyncCallsAnswerWithTheKernelsResult) {
  hDevSdmmc* h = h_->get();
  uint8_t* buf = buffer();
  memset(buf, 0x3C, static_cast<size_t>(sectors(8)));
  ASSERT_EQ(kqHalSdmmcWrite(h, 0, buf, sectors(8)), sectors(8));
  EXPECT_EQ(kqHalSdmmcSync(h), 0);
  EXPECT_EQ(kqHalSdmmcDataSync(h), 0);
  const unsigned all = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  EXPECT_EQ(kqHalSdmmFileRangeSync(h, 0, sectors(8), all), 0);
  EXPECT_EQ(kqHalSdmmFileRangeSync(h, 0, 0, SYNC_FILE_RANGE_WRITE), 0);  // 0 bytes: to the end
  // What the kernel refuses comes back refused: the values reach it unchanged.
  struct {
    long long offset;
    long long nbytes;
    unsigned flags;
  } const refused[] = {{0, 4096, 0x8u}, {-4096, 4096, all}, {0, -1, all}};
  // Each entry breaks one argument: a flag bit outside the three defined ones, a negative offset,
  // a negative length.
  for (const auto& r : refused) {
    // Cleared so that EINVAL can only come from this call.
    errno = 0;
    EXPECT_EQ(kqHalSdmmFileRangeSync(h, r.offset, r.nbytes, r.flags), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_P(StorageIoLinux, CardReadyOpensTheNodeBriefly) {
  hDevSdmmc* h = h_->get();
  const int fd = h->hDualFd[0];
  const int open_before = test::open_descriptor_count();
  EXPECT_EQ(kqHalSdmmcCardReady(h), 1);
  EXPECT_EQ(kqHalSdmmcCheckState(h), 1);
  EXPECT_EQ(test::open_descriptor_count(), open_before);
  // The check has to use a descriptor of its own and close it; the handle's stays in place.
  EXPECT_EQ(h->hDualFd[0], fd);
}

TEST_P(StorageIoLinux, DeviceWithoutScsiFailsTheIdentify) {
  t_DiskSerial ds{};
  const std::string path = node();
  ds.path = path.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(hal_read_disk_serial(&ds), 2);
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 matches only at the start, so this must be the first text
  // printed.
  EXPECT_EQ(err.rfind("ioctl failed (ret = -1)\n", 0), 0u) << err;
  // The field is 20 bytes and need not end in a zero, hence the explicit length. It started out
  // zeroed, so the failed call has stored nothing in it.
  EXPECT_EQ(std::string(ds.serial, sizeof ds.serial), std::string(20, '\0'));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, StorageIoLinux, ::testing::Values(512u, 4096u),
                         test::sector_size_name);

}  // namespace
}  // namespace kqhal
