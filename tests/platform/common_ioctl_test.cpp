// The common ioctl dispatcher's command table: what each code runs with its
// argument, the null-argument answers, the added failure lines of the
// probes, and that an unsupported code never touches its argument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/control_devices.h"
#include "sim/platform/platform_files.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;
using Messages = std::vector<std::string>;

// Each test starts from registry slots as the process starts them and
// leaves the registry as it found it.
class CommonIoctl : public testing::Test {
 protected:
  // The registry is a process-wide table, so its slots are saved before they are reset; the other
  // order would save the cleared values. The reset gives a null handle and -1 in the number
  // fields, smr among them.
  CommonIoctl() {
    memcpy(saved_, g_hDevSlots, sizeof saved_);
    for (auto& slot : g_hDevSlots) slot = hDevSlot{nullptr, {}, {}, {}, -1, -1, -1, -1, -1, -1};
  }
  // The restore sits in the destructor so that it also runs after an assertion has ended a test
  // early. It copies bytes back and closes nothing, so a test must close the handles it opens.
  ~CommonIoctl() override { memcpy(g_hDevSlots, saved_, sizeof saved_); }

  // Result and messages of one dispatch.
  int dispatch(unsigned cmd, void* arg, Messages& logged) {
    // At this level the version and result lines the probes log are left out, and a successful
    // dispatch of them gives an empty list.
    LogCapture log(core::kErr);
    int rc = kqHalCommonIoctl(cmd, arg);
    logged = messages(log);
    return rc;
  }

  sim::ScopedBoard board;
  hDevSlot saved_[kDeviceIdCount];
};

TEST_F(CommonIoctl, UnsupportedCodesTouchNothing) {
  // The codes lie around the supported ones: 0x1000 and 0x1008 border 0x1001 to 0x1007, 0x2003 and
  // 0x200A border 0x2004 to 0x2009, and 0x1004 is a gap inside the first range.
  for (unsigned cmd : {0x1004u, 0x200Au, 0x0u, 0x1000u, 0x1008u, 0x2003u, 0x2000u, 0xFFFFFFFFu}) {
    unsigned char arg[32];
    // The fill pattern reveals any write to the argument, since every byte is compared with it
    // after the call.
    memset(arg, 0xA5, sizeof arg);
    Messages logged;
    EXPECT_EQ(dispatch(cmd, arg, logged), -1) << std::hex << cmd;
    char expected[64];
    snprintf(expected, sizeof expected, "not surport cmd:0x%x !\n", cmd);
    EXPECT_EQ(logged, Messages{expected});
    for (unsigned char b : arg) ASSERT_EQ(b, 0xA5) << std::hex << cmd;
    EXPECT_EQ(dispatch(cmd, nullptr, logged), -1);
  }
  EXPECT_EQ(board->count("", "command"), 0);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

// A null argument has three outcomes: 0x1001 to 0x1003 and 0x2004 to 0x2005 fail with two
// different texts, while 0x2006 to 0x2009 answer 0 without a message.
TEST_F(CommonIoctl, NullArguments) {
  struct Case {
    unsigned cmd;
    int result;
    Messages logged;
  } cases[] = {
      {0x1001, -1, {"NULL Pointer \n"}},          {0x1002, -1, {"NULL Pointer \n"}},
      {0x1003, -1, {"NULL Pointer \n"}},          {0x2004, -1, {"arg is NULL pointer !\n"}},
      {0x2005, -1, {"arg is NULL pointer !\n"}},  {0x2006, 0, {}},
      {0x2007, 0, {}},                            {0x2008, 0, {}},
      {0x2009, 0, {}},
  };
  // The device is present and would answer 0, so the failures of the try commands come from the
  // null check. The open count at the end confirms that the node was not reached.
  sim::add_gpio_ctrl(*board)->set_default_answer(0);
  for (const auto& c : cases) {
    Messages logged;
    EXPECT_EQ(dispatch(c.cmd, nullptr, logged), c.result) << std::hex << c.cmd;
    EXPECT_EQ(logged, c.logged) << std::hex << c.cmd;
  }
  EXPECT_EQ(board->count(sim::kGpioCtrlNode, "open"), 0);
}

TEST_F(CommonIoctl, UsbNetNameTakesTheFourWordsInOrder) {
  sim::add_usb_net_interface(*board, 1, 1, 2);
  char name[8] = {};
  // The first three words are hub level, USB port and hub port, as the failure text below shows.
  // Their values 1, 0 and 2 all differ, so swapped words would be noticed.
  kqHalUsbNetNameArg arg = {1, 0, 2, name};
  Messages logged;
  EXPECT_EQ(dispatch(0x1001, &arg, logged), 0);
  EXPECT_STREQ(name, "usb1");
  arg.phyHubPort = 3;
  EXPECT_EQ(dispatch(0x1001, &arg, logged), -1);
  EXPECT_EQ(logged, Messages{"error:hub_level:1,usbport:0, phyHubPort:3 has no usb_net device !\n"});
  arg.name = nullptr;
  EXPECT_EQ(dispatch(0x1001, &arg, logged), -1) << "the record's null buffer is the lookup's to refuse";
}

TEST_F(CommonIoctl, TryCommandsTakeTheNumberTheArgumentPointsTo) {
  auto gpio = sim::add_gpio_ctrl(*board);
  auto com = sim::add_com_ioctl(*board);
  // Each device accepts a different number, which shows where a command goes: 0x1002 reaches the
  // gpio device and 0x1003 the com device, which refuses 12 and takes 13.
  gpio->answer(12, 0);
  com->answer(13, 0);
  int32_t number = 12;
  Messages logged;
  EXPECT_EQ(dispatch(0x1002, &number, logged), 0);
  EXPECT_EQ(dispatch(0x1003, &number, logged), -1);
  number = 13;
  EXPECT_EQ(dispatch(0x1003, &number, logged), 0);
  EXPECT_EQ(gpio->received(), std::vector<int32_t>{12});
  // The refused 12 is in the list as well: the dispatcher hands the number on and leaves the
  // decision to the device.
  EXPECT_EQ(com->received(), (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(CommonIoctl, ProbesPassTheirResultAndAddAFailureLine) {
  struct Case {
    unsigned cmd;
    const char* failed;
  } cases[] = {
      {0x1005, "kqHalTrySdmmcDetect fail \n"},
      {0x1006, "kqHalTrySensorIndependent fail \n"},
      {0x1007, "kqHalTrySensorGetAllFmt fail \n"},
  };
  for (const auto& c : cases) {
    Messages logged;
    EXPECT_EQ(dispatch(c.cmd, nullptr, logged), -1) << "no version files";
    ASSERT_FALSE(logged.empty());
    // Only the last line is compared, because the probe's own error lines come before the one the
    // dispatcher adds.
    EXPECT_EQ(logged.back(), c.failed);
  }
  // This version equals the threshold, so the probe answers 0. That is a valid "no", and it must
  // not be reported like the -1 above.
  sim::add_module_version(*board, "kq_gpio_test", "2021-06-17");
  sim::write_proc_version(*board, 0x59400033);
  sim::add_module_version(*board, "nvp6124_kdrv", "2021-07-30");
  sim::add_module_version(*board, "common_ioctl_kdrv", "2021-07-30");
  const int results[] = {0, 1, 1};
  for (size_t i = 0; i < 3; ++i) {
    Messages logged;
    EXPECT_EQ(dispatch(cases[i].cmd, nullptr, logged), results[i]);
    EXPECT_TRUE(logged.empty()) << "no failure line for a result of 0 or 1";
  }
}

TEST_F(CommonIoctl, SmrQueryReadsTheRegistry) {
  // The start value 7 is neither answer, so a 0 afterwards proves that the query wrote the flag.
  int32_t flag = 7;
  Messages logged;
  EXPECT_EQ(dispatch(0x2004, &flag, logged), 0);
  EXPECT_EQ(flag, 0) << "no disk ever registered: the slots' smr fields are -1";
  // Neither 0 nor 2 counts as an SMR disk. Only when slot 5 holds exactly 1 does the answer
  // change.
  g_hDevSlots[7].smr = 0;
  g_hDevSlots[2].smr = 2;
  flag = 7;
  EXPECT_EQ(dispatch(0x2004, &flag, logged), 0);
  EXPECT_EQ(flag, 0);
  g_hDevSlots[5].smr = 1;
  EXPECT_EQ(dispatch(0x2004, &flag, logged), 0);
  EXPECT_EQ(flag, 1);
}

TEST_F(CommonIoctl, SmrQueryAfterOpeningAnSmrDisk) {
  sim::DiskConfig config;
  config.letter = 'a';
  config.model = "WDC WD10SPZX-00Z10T0";
  sim::add_sata_disk(*board, config);
  // The disk has to be opened before the query, which looks at the registry slots and not at the
  // disks on the board.
  kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h, nullptr);
  int32_t flag = 0;
  Messages logged;
  EXPECT_EQ(dispatch(0x2004, &flag, logged), 0);
  EXPECT_EQ(flag, 1);
  kqHalSdmmcClose(&h);
}

TEST_F(CommonIoctl, SerialReadFillsTheRecordAndAnswersZero) {
  sim::DiskConfig config;
  config.letter = 'a';
  config.serial = "WD-WX81A12B3456";
  sim::add_sata_disk(*board, config);
  sim::CardReaderConfig reader_config;
  reader_config.letters = {'b', 'c'};
  sim::add_card_reader(*board, sim::UsbPlace{}, reader_config);
  t_DiskSerial ds = {"/dev/sda", {}};
  Messages logged;
  // This command answers 0 whatever the lookup did: the card reader and the absent disk below get
  // 0 too. A caller has to look at the serial text to learn whether one was found.
  EXPECT_EQ(dispatch(0x2005, &ds, logged), 0);
  EXPECT_STREQ(ds.serial, "WD-WX81A12B3456");
  t_DiskSerial reader = {"/dev/sdb", {}};
  EXPECT_EQ(dispatch(0x2005, &reader, logged), 0) << "the reader's refusal is not passed on";
  EXPECT_STREQ(reader.serial, "");
  t_DiskSerial missing = {"/dev/sdq", {}};
  EXPECT_EQ(dispatch(0x2005, &missing, logged), 0);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal
