// The GPIO and sensor try-commands on the board's control drivers: the word
// passed, the answer read, the messages, and every descriptor closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/control_devices.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::levels;
using test::messages;
using Messages = std::vector<std::string>;

// Sends command words to simulated GPIO and sensor drivers whose answers are set in advance, and
// checks what the two try-commands return and log. An answer has to be registered before the
// command is tried, since a word without one is refused. The driver records the words it received
// and the board counts opens, ioctls and closes, so the tests see both ends of a call. After the
// calls, closes are matched with opens for each path, and the board must have no descriptor left.
class TryCmd : public testing::Test {
 protected:
  // Every descriptor the call opened was closed again.
  void expect_all_closed(const std::string& path) {
    EXPECT_EQ(board->count(path, "close"), board->count(path, "open") - failed_opens_) << path;
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
  sim::ScopedBoard board;
  long failed_opens_ = 0;
};

TEST_F(TryCmd, GpioCommandAnswersAndMessages) {
  auto gpio = sim::add_gpio_ctrl(*board);
  gpio->answer(5, 0);
  // The message must show the word as it stands after the call, so command 6 is logged as 66.
  gpio->answer(6, 0, 66);     // the driver rewrites the word
  gpio->answer(7, -EPERM, 77);
  gpio->answer(8, 1);         // a positive answer is no acceptance
  struct Case {
    int cmd;
    int result;
    std::string level, message;
  } cases[] = {
      {5, 0, "INFO", "support 5 \n"},
      {6, 0, "INFO", "support 66 \n"},
      {7, -1, "ERR", "not support 77 \n"},
      {8, -1, "ERR", "not support 8 \n"},
      {-3, -1, "ERR", "not support -3 \n"},  // numbers without an answer are refused
  };
  // Only an answer of exactly 0 is support: the 1 for command 8 is refused just like the -EPERM
  // for command 7, and both become -1.
  for (const auto& c : cases) {
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalTryGpioCmd(c.cmd), c.result) << c.cmd;
    EXPECT_EQ(messages(log), Messages{c.message}) << c.cmd;
    EXPECT_EQ(levels(log), Messages{c.level}) << c.cmd;
  }
  // The driver saw the caller's own words in order, 6 and not 66, so the rewriting happened on the
  // way back.
  EXPECT_EQ(gpio->received(), (std::vector<int32_t>{5, 6, 7, 8, -3}));
  EXPECT_EQ(board->count(sim::kGpioCtrlNode, "ioctl:0x36"), 5) << "request 54 and nothing else";
  // The total equals the count for the one request, which rules out any other ioctl on the node.
  EXPECT_EQ(board->count(sim::kGpioCtrlNode, "ioctl"), 5);
  expect_all_closed(sim::kGpioCtrlNode);
}

TEST_F(TryCmd, GpioCommandWithoutTheDevice) {
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalTryGpioCmd(1), -1);
  auto gpio = sim::add_gpio_ctrl(*board);
  // Now the node exists but cannot be opened. The caller gets the same -1 and the same line as
  // without a node, which is why the message is expected twice.
  gpio->fail_opens(EBUSY);
  EXPECT_EQ(kqHalTryGpioCmd(1), -1);
  EXPECT_EQ(messages(log), Messages(2, "open /dev/gpio_ctrl \n"));
  EXPECT_TRUE(gpio->received().empty());
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(TryCmd, SensorCommandNeedsTheTryInterface) {
  auto com = sim::add_com_ioctl(*board, false);
  // The driver would accept word 3, so the -1 below can only come from the missing try interface.
  com->answer(3, 0);
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalTrySensorCmd(3), -1);
  EXPECT_TRUE(log.lines().empty()) << "a driver without the try interface is no error";
  EXPECT_EQ(board->count(sim::kComIoctlNode, "open"), 0);
  EXPECT_TRUE(com->received().empty());
}

TEST_F(TryCmd, SensorCommandAnswersAndMessages) {
  auto com = sim::add_com_ioctl(*board);
  com->answer(3, 0);
  com->answer(4, -EINVAL, 44);
  com->answer(9, 2);
  struct Case {
    int cmd;
    int result;
    Messages logged;
  } cases[] = {
      {3, 0, {}},
      {4, -1, {" not support 44 \n"}},
      {9, -1, {" not support 9 \n"}},
  };
  // Unlike the GPIO command, an accepted sensor command logs nothing. Refused ones print the word
  // as the driver left it, 44 for command 4.
  for (const auto& c : cases) {
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalTrySensorCmd(c.cmd), c.result) << c.cmd;
    EXPECT_EQ(messages(log), c.logged) << c.cmd;
  }
  EXPECT_EQ(com->received(), (std::vector<int32_t>{3, 4, 9}));
  EXPECT_EQ(board->count(sim::kComIoctlNode, "ioctl:0x15"), 3) << "request 21";
  expect_all_closed(sim::kComIoctlNode);
  expect_all_closed(sim::kComIoctlTryAttribute);

  // Only the device goes and the try attribute stays, so the call gets past the interface check
  // and fails at opening the device.
  board->remove_node(sim::kComIoctlNode);
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalTrySensorCmd(3), -1);
  EXPECT_EQ(messages(log), Messages{"open /dev/com_ioctl fail \n"});
  // The attribute had been opened before the device failed, and its descriptor must be closed on
  // this way out as well.
  expect_all_closed(sim::kComIoctlTryAttribute);
}

}  // namespace
}  // namespace kqhal
