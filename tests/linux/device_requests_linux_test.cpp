// Requests a plain Linux block device does not know: the SCSI generic
// probes and the board driver's private requests, on a loop device, fail
// the way their callers expect.
#include <gtest/gtest.h>

#include <string.h>

#include "storage/identify.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/loop_handle_test.h"

namespace kqhal {
namespace {

using test::LogCapture;

class DeviceRequestsLinux : public test::LoopHandleTest {};

TEST_P(DeviceRequestsLinux, SenseProbeFailsWithoutScsiGeneric) {
  LogCapture log(core::kErr);
  EXPECT_EQ(GetSenseKey(h_->get()->hDualFd[0]), -1);
  EXPECT_TRUE(log.contains("sg_simple0: Inquiry SG_IO ioctl error fd:"));
}

TEST_P(DeviceRequestsLinux, PrivateDriverRequestsAreRefused) {
  unsigned long long bad = 77;
  LogCapture log(core::kCheck);
  EXPECT_LT(kqHalGetBadSector(h_->get(), &bad), 0);
  EXPECT_EQ(bad, 77u);
  EXPECT_TRUE(log.contains("get_bad_sector not support!!!\n"));
  kqHalClearDiskStatus(h_->get());
  EXPECT_TRUE(log.contains("sd_sense_low_power:0x0 => -1\n"));
}

TEST_P(DeviceRequestsLinux, SerialReadFailsWithoutAtaPassThrough) {
  t_DiskSerial serial;
  memset(&serial, 0x55, sizeof serial);
  const std::string path = node();
  serial.path = path.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(hal_read_disk_serial(&serial), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ioctl failed (ret = -1)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Error:identify device failed"), std::string::npos) << err;
  EXPECT_EQ(static_cast<unsigned char>(serial.serial[0]), 0x55);  // untouched
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, DeviceRequestsLinux, ::testing::Values(512u), test::sector_size_name);

}  // namespace
}  // namespace kqhal
