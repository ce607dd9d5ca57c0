// The storage probes on the guest's three kinds of disk: a SATA disk on an
// AHCI controller (its serial set on qemu's command line), a scsi_debug RAM
// disk and a USB mass-storage disk behind EHCI. TEST UNIT READY, ATA
// IDENTIFY and the serial read through the SCSI generic requests, and the
// sector engine with O_DIRECT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kqhal.h"
#include "storage/identify.h"  // hal_read_disk_serial
#include "support/open_handle.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

struct DiskKind {
  const char* name;
  const char* link;  // a part of the disk's /sys/block link
  bool ata;          // answers ATA PASS-THROUGH
};

const DiskKind kDisks[] = {
    {"sata", "/ata1/", true},
    {"scsi_debug", "/pseudo_", false},
    {"usb", "/usb", false},
};

class DiskVm : public testing::TestWithParam<DiskKind> {
 protected:
  void SetUp() override {
    path_ = disk_by_link(GetParam().link);
    ASSERT_FALSE(path_.empty()) << "no disk under " << GetParam().link;
  }
  std::string path_;
};

// A descriptor of the disk for one test.
struct Descriptor {
  explicit Descriptor(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST_P(DiskVm, AnswersTestUnitReady) {
  Descriptor disk(path_);
  ASSERT_GE(disk.fd, 0);
  EXPECT_EQ(GetSenseKey(disk.fd), 0);
}

TEST_P(DiskVm, IdentifyAndSerialOnlyFromAnAtaDisk) {
  Descriptor disk(path_);
  ASSERT_GE(disk.fd, 0);
  unsigned char identify[512] = {};
  int rc = ata_identify_device(disk.fd, identify, sizeof identify);
  t_DiskSerial serial;
  serial.path = path_.c_str();
  memset(serial.serial, 'x', sizeof serial.serial);
  int serial_rc = hal_read_disk_serial(&serial);
  if (GetParam().ata) {
    ASSERT_EQ(rc, 0);
    // Words 10-19, two characters each, the first in the high byte.
    const std::string want = setting("KQHAL_VM_AHCI_SERIAL");
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(identify[20 + (i ^ 1)], want[i]) << i;
    ASSERT_EQ(serial_rc, 0);
    EXPECT_EQ(std::string(serial.serial, strnlen(serial.serial, sizeof serial.serial)), want);
    for (size_t i = want.size(); i < sizeof serial.serial; ++i) EXPECT_EQ(serial.serial[i], '\0') << i;
  } else {
    // ILLEGAL REQUEST: the device reports the error.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(serial_rc, 2);
    EXPECT_EQ(serial.serial[0], 'x');  // left as it was
  }
}

TEST_P(DiskVm, SectorEngineThroughDirectIo) {
  test::OpenHandle handle(path_);
  hDevSdmmc* h = handle.get();
  ASSERT_GE(h->hDualFd[0], 0);
  EXPECT_EQ(h->hTotalSize, 16u << 20);
  EXPECT_EQ(h->hSectorSize, 512u);
  EXPECT_EQ(h->hSectorNum, (16u << 20) / 512);
  uint8_t* buf = handle.buf();
  for (int n : {1, 16, 2048}) {
    SCOPED_TRACE(n);
    int size = n * 512;
    for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i * 7 + n);
    ASSERT_EQ(hDevBlock_block_sector_write(h, 9, buf, size), size);
    memset(buf, 0, static_cast<size_t>(size));
    ASSERT_EQ(hDevBlock_block_sector_read(h, 9, buf, size), size);
    for (int i = 0; i < size; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i * 7 + n)) << i;
  }
  // What reached the disk, read past the library with a cache of its own.
  Descriptor independent(path_);
  ASSERT_GE(independent.fd, 0);
  unsigned char sector[512];
  ASSERT_EQ(::pread(independent.fd, sector, sizeof sector, 10 * 512), 512);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(sector[i], static_cast<uint8_t>((512 + i) * 7 + 2048)) << i;
  // The last sector, and none past it.
  const uint32_t last = h->hSectorNum - 1;
  EXPECT_EQ(hDevBlock_block_sector_read(h, last, buf, 512), 512);
  EXPECT_EQ(hDevBlock_block_sector_read(h, last + 1, buf, 512), -1);
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskVm, testing::ValuesIn(kDisks),
                         [](const testing::TestParamInfo<DiskKind>& info) { return std::string(info.param.name); });

TEST(DiskProbeVm, TestUnitReadyFailsOnANonScsiDevice) {
  Descriptor flash("/dev/mtd0");
  ASSERT_GE(flash.fd, 0);
  EXPECT_EQ(GetSenseKey(flash.fd), -1);
}

}  // namespace
}  // namespace kqhal::vm
