// The kernel build number and the probes on the real kernel: a stock
// /proc/version has no "kernel=" field, and a machine that is not the
// recorder board has none of its control drivers or module version files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "kqhal.h"
#include "platform/kernel_version.h"
#include "support/descriptor_count.h"
#include "support/log_capture.h"

namespace {

using kqhal::test::LogCapture;

// Checks the failures that a machine without the board's drivers must get: the result, the log
// text and outputs left alone. Each test first looks at the machine and skips where the call might
// succeed. Log lines are compared by their tail, since a prefix comes before the message, and
// descriptors are counted around the calls to show that failed probes close what they open.
std::string proc_version() {
  std::ifstream in("/proc/version");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The length test must come first: with a shorter s the unsigned subtraction would wrap and
// compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(KernelVersionLinux, StockKernelHasNoBuildField) {
  const std::string text = proc_version();
  ASSERT_FALSE(text.empty()) << "no /proc/version";
  if (text.find("kernel=") != std::string::npos) GTEST_SKIP() << "this kernel's /proc/version has a kernel= field";
  int fds_before = kqhal::test::open_descriptor_count();
  LogCapture log(kqhal::core::kErr);
  uint32_t build = 0xdeadbeef;
  EXPECT_EQ(hal_read_kernel_version(&build), -1);
  EXPECT_EQ(build, 0xdeadbeefu);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(ends_with(log.lines()[0], "sscanf fail \n")) << log.lines()[0];
  EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before);
}

TEST(ProbesLinux, MissingDriversAndModulesAreReportedAndNothingStaysOpen) {
  if (access("/dev/gpio_ctrl", F_OK) == 0 || access("/dev/com_ioctl", F_OK) == 0 ||
      access("/sys/module/kq_gpio_test", F_OK) == 0) {
    GTEST_SKIP() << "this machine has the recorder board's drivers";
  }
  int fds_before = kqhal::test::open_descriptor_count();
  LogCapture log(kqhal::core::kDebug);
  EXPECT_EQ(kqHalTryGpioCmd(1), -1);
  EXPECT_EQ(kqHalTrySensorCmd(1), -1);
  EXPECT_EQ(kqHalTrySdmmcDetect(), -1);
  EXPECT_EQ(kqHalTrySensorGetAllFmt(), -1);
  int32_t number = 1;
  EXPECT_EQ(kqHalCommonIoctl(0x1002, &number), -1);
  ASSERT_EQ(log.lines().size(), 6u);
  EXPECT_TRUE(ends_with(log.lines()[0], "open /dev/gpio_ctrl \n"));
  EXPECT_TRUE(ends_with(log.lines()[2], "get /sys/module/kq_gpio_test/version ver fail \n")) << "the sensor try is silent";
  EXPECT_TRUE(ends_with(log.lines()[4], "get /sys/module/nvp6124_kdrv/version ver fail \n"));
  EXPECT_TRUE(ends_with(log.lines()[5], "open /dev/gpio_ctrl \n"));
  EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before);
}

}  // namespace
