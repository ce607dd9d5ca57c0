// The status table, the status report and the device-state call.
#include <gtest/gtest.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Pins the status texts to their codes and follows a handle's stat field out through two calls.
// hDevNode_stat turns the code into a log line and returns it, while kqHalGetDeviceState returns
// the stored status of an ordinary disk but refreshes it first when the device name is a card
// slot.
TEST(DeviceStatus, TableHoldsFourteenRowsInCodeOrder) {
  const char* texts[] = {"Device ok",        "Device out of ram", "Device didn't exist", "Could not access device",
                         "Device busy",      "Open device error", "Plug in",             "Pull out",
                         "Device suspend",   "Power off device",  "Cmd error",           "Input/Output error",
                         "handler null",     "Max: NaN"};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(hds[i].code, i);
    EXPECT_STREQ(hds[i].text, texts[i]);
  }
}

TEST(DeviceStatus, ReportNamesTheStatusAndNode) {
  hDevSdmmc h{};
  snprintf(h._devRealName, sizeof h._devRealName, "/dev/sdb");
  h.stat = stat_IoIllegal;
  LogCapture log(core::kDebug);
  EXPECT_EQ(hDevNode_stat(&h), 11);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[HAL-V2.1.08(R)] NORM : hal_debugInput/Output error:(/dev/sdb).\n");
  // 13, 20 and -1 all come back as 13, the table's last row, and log nothing, so the line count
  // stays at 1.
  for (int bad : {13, 20, -1}) {
    h.stat = bad;
    EXPECT_EQ(hDevNode_stat(&h), 13);
  }
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(DeviceStatus, NullHandleIsRefused) {
  LogCapture log(core::kErr);
  // 3 is the table's code for "Could not access device".
  EXPECT_EQ(kqHalGetDeviceState(nullptr), 3);
  EXPECT_TRUE(log.contains("Get device status failed, null handle.\n"));
}

TEST(DeviceStatus, OrdinaryDiskStateDoesNotTouchSysfs) {
  sim::ScopedBoard board;
  hDevSdmmc h{};
  snprintf(h._devName, sizeof h._devName, "generic_disk");
  h.stat = stat_NoMem;
  EXPECT_EQ(kqHalGetDeviceState(&h), stat_NoMem);
  EXPECT_EQ(board->count("/sys/block/sda/device/model", "open"), 0);
}

TEST(DeviceStatus, CardSlotStateRunsTheMediumTest) {
  sim::ScopedBoard board;
  hDevSdmmc h{};
  snprintf(h._devName, sizeof h._devName, "sd0");
  h.stat = stat_Ok;
  EXPECT_EQ(kqHalGetDeviceState(&h), stat_NotExist);  // no reader on the board
  // The file is absent, yet the attempt to open it is counted, which proves the search ran.
  EXPECT_EQ(board->count("/sys/block/sda/device/model", "open"), 1);
}

}  // namespace
}  // namespace kqhal
