// The try-commands: hand a command number to a board driver and report
// whether the driver supports it. The meaning of the numbers belongs to the
// drivers; the library only passes the word and reads the request's result.
#include <fcntl.h>
#include <stdint.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {

constexpr char kGpioCtrl[] = "/dev/gpio_ctrl";
constexpr unsigned long kGpioTryRequest = 54;
constexpr char kComIoctl[] = "/dev/com_ioctl";
constexpr unsigned long kComTryRequest = 21;
// Drivers with the try interface publish this attribute.
constexpr char kComTryAttribute[] = "/sys/devices/virtual/com_ioctl_class/com_ioctl/attr/try_cmd";

}  // namespace

extern "C" int kqHalTryGpioCmd(int cmd) {
  int32_t word = cmd;
  int rc;
  {
    os::UniqueFd fd(os::kernel().open(kGpioCtrl, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
      hal_debug(core::kErr, "open %s \n", kGpioCtrl);
      return -1;
    }
    rc = os::kernel().ioctl(fd.get(), kGpioTryRequest, &word);
  }
  if (rc == 0) {
    hal_debug(core::kInfo, "support %d \n", word);
    return 0;
  }
  hal_debug(core::kErr, "not support %d \n", word);
  return -1;
}

extern "C" int kqHalTrySensorCmd(int cmd) {
  // Without the attribute the driver has no try interface: say no quietly.
  if (!os::UniqueFd(os::kernel().open(kComTryAttribute, O_RDWR | O_CLOEXEC)).valid()) return -1;
  os::UniqueFd fd(os::kernel().open(kComIoctl, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    hal_debug(core::kErr, "open %s fail \n", kComIoctl);
    return -1;
  }
  int32_t word = cmd;
  if (os::kernel().ioctl(fd.get(), kComTryRequest, &word) != 0) {
    hal_debug(core::kErr, " not support %d \n", word);
    return -1;
  }
  return 0;
}
