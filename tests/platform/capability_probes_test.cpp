// The capability probes' version thresholds (strictly greater, unsigned),
// their messages and failures, and the kernel build number of /proc/version.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/failing_attribute.h"
#include "platform/kernel_version.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/platform_files.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;
using Messages = std::vector<std::string>;

// Runs the three capability probes and the /proc/version reader on a simulated board and compares
// their results and log lines. Each test plants module version files and a kernel banner, or
// leaves them out to force a failure. The probe helper then makes one call with a log capture of
// its own and hands back result and messages together. The later tests call the version reader
// directly with a preset output value, so a failure that writes to it shows up. Most checks end
// with the open-descriptor count, because failure paths must close their files too.
constexpr char kGpio[] = "kq_gpio_test";
constexpr char kNvp[] = "nvp6124_kdrv";
constexpr char kCom[] = "common_ioctl_kdrv";

// Result and messages of a probe.
struct Outcome {
  int result;
  Messages logged;
};
// The capture lasts for this one call, so an Outcome never holds lines of an earlier probe. The
// messages are copied out in the return expression, while the capture is still alive.
Outcome probe(int (*call)()) {
  LogCapture log(core::kDebug);
  int result = call();
  return {result, messages(log)};
}

// The digits of a module version are read as hexadecimal: "2021-06-18" becomes 0x20210618, one
// above the threshold 0x20210617. With build 0x59400033, one above 0x59400032, the answer is 1;
// with either value at its threshold it is 0.
TEST(CapabilityProbes, SdmmcDetectNeedsBothVersionsAbove) {
  struct Case {
    const char* gpio;
    uint32_t build;
    int result;
  } cases[] = {
      {"2021-06-17", 0xFFFFFFFF, 0},  // exactly the threshold: whatever the kernel
      {"2021-06-18", 0x59400033, 1},  // one above each
      {"2021-06-18", 0x59400032, 0},
      {"2021-6-18", 0x59400033, 1},
      {"ffff-ff-ff", 0x80000000, 1},  // compared unsigned
      {"1-1-1", 0x59400033, 0},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard board;
    sim::add_module_version(*board, kGpio, c.gpio);
    sim::write_proc_version(*board, c.build);
    Outcome o = probe(kqHalTrySdmmcDetect);
    EXPECT_EQ(o.result, c.result) << c.gpio << " " << std::hex << c.build;
    // The assertion guards the indexing below. Each run logs the module version, the kernel
    // version and the result, in that order, even when the answer is 0.
    ASSERT_EQ(o.logged.size(), 3u);
    char kernel[64];
    snprintf(kernel, sizeof kernel, "kernel ver:0x%x \n", c.build);
    EXPECT_EQ(o.logged[1], kernel) << "the kernel is read even when the module is too old";
    EXPECT_EQ(o.logged[2], std::to_string(c.result) + " \n");
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

TEST(CapabilityProbes, SdmmcDetectMessagesAndFailures) {
  sim::ScopedBoard board;
  sim::add_module_version(*board, kGpio, "2021-06-18");
  sim::write_proc_version(*board, 0x59400033);
  EXPECT_EQ(probe(kqHalTrySdmmcDetect).logged,
            (Messages{"gpio ver:0x20210618 ", "kernel ver:0x59400033 \n", "1 \n"}));

  // Without a build number the file still opens, so the failure comes from the scan and not from
  // the open.
  sim::write_proc_version(*board, std::nullopt);
  EXPECT_EQ(probe(kqHalTrySdmmcDetect).result, -1);
  EXPECT_EQ(probe(kqHalTrySdmmcDetect).logged,
            (Messages{"gpio ver:0x20210618 ", "sscanf fail \n", "get /proc/version ver fail \n"}));

  board->remove("/sys/module/kq_gpio_test");
  Outcome o = probe(kqHalTrySdmmcDetect);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.logged, (Messages{"open :/sys/module/kq_gpio_test/version fail \n",
                                "get /sys/module/kq_gpio_test/version ver fail \n"}));
  // The three opens are the one successful probe and the two with the unreadable banner. The probe
  // after the removal adds none.
  EXPECT_EQ(board->count("/proc/version", "open"), 3) << "no kernel read after a failed module read";
  EXPECT_EQ(board->open_descriptors(), 0u);
}

// The first probe needs the nvp version above 0x20210611. The second needs both versions above
// 0x2021072F, so 2021-07-30 is the lowest passing date: the digits are hexadecimal, and 0x30
// follows 0x2F.
TEST(CapabilityProbes, SensorProbesThresholds) {
  struct Case {
    std::optional<std::string> nvp, com;
    int independent, all_formats;
  } cases[] = {
      {"2021-06-11", "2021-07-30", 0, 0},
      {"2021-06-12", "2021-07-30", 1, 0},
      {"2021-07-2f", "2021-07-30", 1, 0},
      {"2021-07-30", "2021-07-2F", 1, 0},
      {"2021-07-30", "2021-07-30", 1, 1},
      {"2021-07-30", std::nullopt, 1, -1},
      {std::nullopt, "2021-07-30", -1, -1},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard board;
    // An empty optional plants no file at all, which must give -1 and not 0. The first probe
    // ignores the com version, so it still answers 1 when only that file is absent.
    if (c.nvp) sim::add_module_version(*board, kNvp, *c.nvp);
    if (c.com) sim::add_module_version(*board, kCom, *c.com);
    EXPECT_EQ(probe(kqHalTrySensorIndependent).result, c.independent) << c.nvp.value_or("-");
    EXPECT_EQ(probe(kqHalTrySensorGetAllFmt).result, c.all_formats) << c.nvp.value_or("-") << c.com.value_or("-");
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

TEST(CapabilityProbes, SensorProbesMessages) {
  sim::ScopedBoard board;
  sim::add_module_version(*board, kNvp, "2021-07-30");
  sim::add_module_version(*board, kCom, "2021-08-01");
  EXPECT_EQ(probe(kqHalTrySensorIndependent).logged, (Messages{"6124, ver:0x20210730 \n", "1 \n"}));
  EXPECT_EQ(probe(kqHalTrySensorGetAllFmt).logged,
            (Messages{"6124, ver:0x20210730 \n", "com_ioctl, ver:0x20210801 \n", "1 \n"}));
  // "v2" does not start with a hexadecimal digit, so the scan fails although the other module's
  // version is still good.
  board->write_file("/sys/module/common_ioctl_kdrv/version", "v2\n");
  EXPECT_EQ(probe(kqHalTrySensorGetAllFmt).logged,
            (Messages{"sscanf fail \n", "get /sys/module/common_ioctl_kdrv/version ver fail \n"}))
      << "versions are shown only once both are read";
}

// The field's prefix "kernel=0x" has 9 characters. After 500 spaces the digits sit at offsets 509
// and 510, inside the 512 bytes; after 506 spaces they start at 515, outside them.
TEST(KernelVersion, BuildNumberFromTheKernelField) {
  const std::string banner = "Linux version 3.0.8 (builder@recorder) #1 Tue Jun 22 10:31:05 CST 2021";
  struct Case {
    std::string text;
    std::optional<uint32_t> build;
  } cases[] = {
      {banner + " kernel=0x59400033\n", 0x59400033},
      {"kernel=0xABCDEF01 kernel=0x1\n", 0xABCDEF01},  // the first field counts
      {banner + " kernel=0x7", 7},
      {std::string(500, ' ') + "kernel=0x12", 0x12},  // within the first 512 bytes
      {std::string(506, ' ') + "kernel=0x12", std::nullopt},  // the number lies beyond them
      {banner + "\n", std::nullopt},
      {banner + " kernel=59400033\n", std::nullopt},
      {banner + " kernel=0x\n", std::nullopt},
      {banner + " kernel=0xZZ\n", std::nullopt},
      {banner + " kernel=0x -5\n", std::nullopt},
      {banner + " kernel=0xFFFFFFFF\n", 0xFFFFFFFF},
      {banner + " kernel=0x100000000\n", std::nullopt},  // beyond 32 bits: refused, not wrapped
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard board;
    board->write_file("/proc/version", c.text);
    // This preset shows whether a failed read leaves the output alone: the check below expects it
    // back unchanged when the case has no build number.
    uint32_t out = 0xdeadbeef;
    LogCapture log(core::kDebug);
    EXPECT_EQ(hal_read_kernel_version(&out), c.build ? 0 : -1) << c.text;
    EXPECT_EQ(out, c.build.value_or(0xdeadbeef)) << c.text;
    EXPECT_EQ(messages(log), c.build ? Messages{} : Messages{"sscanf fail \n"}) << c.text;
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

TEST(KernelVersion, UnopenableOrUnreadableFile) {
  sim::ScopedBoard board;
  uint32_t out = 1;
  LogCapture log(core::kErr);
  EXPECT_EQ(hal_read_kernel_version(&out), -1);
  // Only the read error is set, so the open succeeds and the failure is met one step later than
  // with the absent file above.
  auto proc = std::make_shared<test::FailingAttribute>();
  proc->read_error = EIO;
  board->add_node("/proc/version", proc);
  EXPECT_EQ(hal_read_kernel_version(&out), -1);
  EXPECT_EQ(hal_read_kernel_version(nullptr), -1);
  // Three failing calls leave two lines. The null call is silent, so it is refused before the
  // failing file is read again.
  EXPECT_EQ(messages(log), (Messages{"open :/proc/version fail \n", "read /proc/version fail \n"}));
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal
