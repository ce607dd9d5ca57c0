// The control drivers' nodes and the platform file builders: try-command
// answers, request numbers, and the files as the kernel lays them out.
#include "sim/platform/control_devices.h"

#include <gtest/gtest.h>

#include "sim/kernel/board.h"
#include "sim/platform/platform_files.h"
#include "sim/storage/storage_topology.h"

namespace kqhal::sim {
namespace {

// Checks simulated driver nodes by sending requests through a board descriptor, and the /proc and
// /sys builders by reading their text back. In the first test the answers are set on the device
// object, the ioctls go through the board, and the device's own record is compared at the end. In
// the second, builders write into one board's file tree and the exact text is compared, newline
// included. Both tests start from a fresh Board.
TEST(ControlDevices, TryRequestAnswersAndRewritesTheWord) {
  Board board;
  auto gpio = add_gpio_ctrl(board);
  gpio->answer(1, 0);
  // The second argument is the ioctl's result, where a negative errno becomes -1 plus errno. The
  // third replaces the caller's word, even on failure.
  gpio->answer(2, -EPERM, 20);
  int fd = board.open(kGpioCtrlNode, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  int32_t word = 1;
  EXPECT_EQ(board.ioctl(fd, TryCommandDevice::kGpioTryRequest, &word), 0);
  word = 2;
  EXPECT_EQ(board.ioctl(fd, TryCommandDevice::kGpioTryRequest, &word), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(word, 20);
  word = 3;
  EXPECT_EQ(board.ioctl(fd, TryCommandDevice::kGpioTryRequest, &word), -1);
  EXPECT_EQ(errno, EINVAL) << "numbers without an answer";
  EXPECT_EQ(board.ioctl(fd, TryCommandDevice::kComTryRequest, &word), -1);
  EXPECT_EQ(errno, ENOTTY) << "the other driver's request";
  EXPECT_EQ(board.ioctl(fd, TryCommandDevice::kGpioTryRequest, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // The record keeps words as they were sent, so 2 and not the rewritten 20. The foreign request
  // and the null pointer leave no entry.
  EXPECT_EQ(gpio->received(), (std::vector<int32_t>{1, 2, 3}));
  board.close(fd);
  gpio->fail_opens(EBUSY);
  EXPECT_EQ(board.open(kGpioCtrlNode, O_RDWR, 0), -1);
  EXPECT_EQ(errno, EBUSY);

  // With false the node appears without its try attribute; the second call on the same board adds
  // it.
  add_com_ioctl(board, false);
  EXPECT_FALSE(board.exists(kComIoctlTryAttribute));
  EXPECT_TRUE(board.exists(kComIoctlNode));
  add_com_ioctl(board);
  EXPECT_TRUE(board.exists(kComIoctlTryAttribute));
}

TEST(PlatformFiles, FilesAsTheKernelShowsThem) {
  Board board;
  EXPECT_EQ(add_module_version(board, "nvp6124_kdrv", "2021-07-30"), "/sys/module/nvp6124_kdrv/version");
  EXPECT_EQ(board.read_file("/sys/module/nvp6124_kdrv/version"), "2021-07-30\n");
  write_proc_version(board, 0x59400033);
  const std::string with = board.read_file("/proc/version");
  EXPECT_EQ(with.substr(0, 20), "Linux version 3.0.8 ");
  // The suffix is 19 characters long, counting the leading space and the newline.
  EXPECT_EQ(with.substr(with.size() - 19), " kernel=0x59400033\n");
  write_proc_version(board, std::nullopt);
  EXPECT_EQ(board.read_file("/proc/version").find("kernel="), std::string::npos);

  const std::string param = add_usb_storage_fault_tolerance(board);
  EXPECT_EQ(board.read_file(param), "0\n") << "reached through the driver's module link";
  EXPECT_EQ(board.read_file("/sys/module/usb_storage/parameters/sd_fault_tolerance"), "0\n");

  auto disk = add_sata_disk(board);
  // The three values differ so that a swapped field would show up in the wrong file.
  add_disk_tunables(board, disk, DiskTunables{45, 12, 77});
  EXPECT_EQ(board.read_file("/sys/block/sda/device/timeout"), "45\n");
  EXPECT_EQ(board.read_file("/sys/block/sda/device/cmd_timeout"), "12\n");
  EXPECT_EQ(board.read_file("/sys/block/sda/device/max_request_io_cost_time"), "77\n");

  add_nvt_serial_parameters(board, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(board.read_file("/sys/module/nvt_serial/parameters/rs485_rx_during_tx"), "6\n");

  write_meminfo(board, 1033644, 5);
  // "MemTotal:" padded to 16, the seven digits right-aligned in 8 and " kB\n" make the 28
  // characters compared.
  EXPECT_EQ(board.read_file("/proc/meminfo").substr(0, 28), "MemTotal:        1033644 kB\n")
      << "the kernel's layout: the key in 16 columns, the value in 8";
}

}  // namespace
}  // namespace kqhal::sim
