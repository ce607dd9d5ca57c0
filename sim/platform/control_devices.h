// The board's control drivers as their device nodes show them to user
// space: "/dev/gpio_ctrl", the GPIO control driver, and "/dev/com_ioctl",
// the common ioctl driver with its "try_cmd" attribute. Each has a
// try-command request (54 and 21) that carries a pointer to a 32-bit command
// number: the driver answers whether it supports that number and may write
// another value back into the word. Other requests fail with ENOTTY, a bad
// pointer with EFAULT, as a driver's unlocked_ioctl does.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/kernel/device.h"

namespace kqhal::sim {

class Board;

class TryCommandDevice : public DeviceNode {
 public:
  static constexpr unsigned long kGpioTryRequest = 54;
  static constexpr unsigned long kComTryRequest = 21;

  explicit TryCommandDevice(unsigned long try_request) : try_request_(try_request) {}

  // The answer to command number `cmd`: `result` 0 or more is what the
  // request returns, below 0 it fails with errno -result. `rewrite`, when
  // given, is written back into the caller's word.
  void answer(int32_t cmd, int result, std::optional<int32_t> rewrite = std::nullopt);
  // The answer to numbers without their own (initially -EINVAL).
  void set_default_answer(int result) { default_result_ = result; }
  // New opens fail with `err`; 0 lets them succeed.
  void fail_opens(int err) { open_error_ = err; }
  // The command numbers the try request received, in order.
  std::vector<int32_t> received() const;

  std::unique_ptr<OpenDevice> open(int flags) override;

 private:
  struct Answer {
    int result;
    std::optional<int32_t> rewrite;
  };
  class Open;
  int try_command(int32_t* word);

  unsigned long try_request_;
  mutable std::mutex mutex_;
  std::map<int32_t, Answer> answers_;
  int default_result_ = -EINVAL;
  int open_error_ = 0;
  std::vector<int32_t> received_;
};

inline constexpr char kGpioCtrlNode[] = "/dev/gpio_ctrl";
inline constexpr char kComIoctlNode[] = "/dev/com_ioctl";
inline constexpr char kComIoctlTryAttribute[] = "/sys/devices/virtual/com_ioctl_class/com_ioctl/attr/try_cmd";

// The GPIO control driver's node.
std::shared_ptr<TryCommandDevice> add_gpio_ctrl(Board& board);
// The common ioctl driver's node, and its class device with the try_cmd
// attribute unless the driver is an older one without the try interface.
std::shared_ptr<TryCommandDevice> add_com_ioctl(Board& board, bool with_try_attribute = true);

}  // namespace kqhal::sim
