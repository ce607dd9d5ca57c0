// The fault-tolerance switch of the USB mass-storage driver: one character,
// "1" or "0", in its module parameter.
#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {
constexpr char kFaultTolerancePath[] = "/sys/bus/usb/drivers/usb-storage/module/parameters/sd_fault_tolerance";
}  // namespace

extern "C" void kqHalSdFaultTolerance(int on) {
  os::Kernel& k = os::kernel();
  os::UniqueFd fd;
  if (k.access(kFaultTolerancePath, F_OK) == 0) fd = os::UniqueFd(k.open(kFaultTolerancePath, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    hal_debug(core::kErr, "open  %s fail!!!\n", kFaultTolerancePath);
    return;
  }
  const char value = on ? '1' : '0';
  if (k.write(fd.get(), &value, 1) != 1) hal_debug(core::kErr, "write  %s fail!!!\n", kFaultTolerancePath);
}
