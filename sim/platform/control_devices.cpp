/*
 * Puts driver nodes on the board that answer a try-command ioctl from a table the test fills in.
 * Each open hands out an Open object that forwards the ioctl to its shared device, so every open
 * sees the same answers and adds to the same list of received numbers.
 */
#include "sim/platform/control_devices.h"

#include "sim/kernel/board.h"

namespace kqhal::sim {

class TryCommandDevice::Open : public OpenDevice {
 public:
  explicit Open(TryCommandDevice& device) : device_(device) {}
  ssize_t read(void*, size_t) override { return fail(EINVAL); }
  ssize_t write(const void*, size_t) override { return fail(EINVAL); }
  int ioctl(unsigned long request, void* arg) override {
    if (request != device_.try_request_) return fail(ENOTTY);
    if (!arg) return fail(EFAULT);
    return device_.try_command(static_cast<int32_t*>(arg));
  }

 private:
  // A plain reference: the device must outlive its opens.
  TryCommandDevice& device_;
};

void TryCommandDevice::answer(int32_t cmd, int result, std::optional<int32_t> rewrite) {
  std::lock_guard lock(mutex_);
  answers_[cmd] = Answer{result, rewrite};
}

std::vector<int32_t> TryCommandDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::unique_ptr<OpenDevice> TryCommandDevice::open(int) {
  if (open_error_) {
    errno = open_error_;
    return nullptr;
  }
  return std::make_unique<Open>(*this);
}

int TryCommandDevice::try_command(int32_t* word) {
  std::lock_guard lock(mutex_);
  // Recorded before the rewrite below, so received() shows the number the caller sent, even one
  // without an answer of its own.
  received_.push_back(*word);
  auto it = answers_.find(*word);
  Answer a = it == answers_.end() ? Answer{default_result_, std::nullopt} : it->second;
  if (a.rewrite) *word = *a.rewrite;
  // A stored -22 fails with errno 22; zero or more is returned as it is.
  return a.result < 0 ? fail(-a.result) : a.result;
}

std::shared_ptr<TryCommandDevice> add_gpio_ctrl(Board& board) {
  auto device = std::make_shared<TryCommandDevice>(TryCommandDevice::kGpioTryRequest);
  board.add_node(kGpioCtrlNode, device);
  return device;
}

std::shared_ptr<TryCommandDevice> add_com_ioctl(Board& board, bool with_try_attribute) {
  auto device = std::make_shared<TryCommandDevice>(TryCommandDevice::kComTryRequest);
  board.add_node(kComIoctlNode, device);
  if (with_try_attribute) board.write_file(kComIoctlTryAttribute, "0\n");
  return device;
}

}  // namespace kqhal::sim
