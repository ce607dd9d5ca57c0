// The common ioctl dispatcher: one exported entry point that multiplexes
// small platform requests by command code, so new board features need no
// new exported symbols. The command table is walked by one loop; a code
// not in it never has its argument touched.
#include <stddef.h>
#include <stdint.h>

#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "storage/identify.h"

using namespace kqhal;

namespace {

// What a command does with a null argument.
enum class NullArg {
  kIgnored,     // the argument is not used
  kNullPointer, // refused with "NULL Pointer \n"
  kArgIsNull,   // refused with "arg is NULL pointer !\n"
};

struct Command {
  uint32_t first, last;  // codes, inclusive
  NullArg null_arg;
  int (*run)(void* arg);
  const char* failed;  // logged at "ERR" when the result is negative; null: nothing
};

int usb_net_name(void* arg) {
  auto* a = static_cast<kqHalUsbNetNameArg*>(arg);
  return kqHalGetUsbNetName(a->hub_level, a->usbport, a->phyHubPort, a->name);
}
int try_gpio(void* arg) { return kqHalTryGpioCmd(*static_cast<int32_t*>(arg)); }
int try_sensor(void* arg) { return kqHalTrySensorCmd(*static_cast<int32_t*>(arg)); }
int sdmmc_detect(void*) { return kqHalTrySdmmcDetect(); }
int sensor_independent(void*) { return kqHalTrySensorIndependent(); }
int sensor_all_formats(void*) { return kqHalTrySensorGetAllFmt(); }

// Sets the flag to 1 when a registered disk is on the SMR list.
int any_smr_disk(void* arg) {
  int32_t found = 0;
  kqhal::discovery::RegistryLock lock;
  for (const auto& slot : g_hDevSlots) {
    if (slot.smr == 1) found = 1;
  }
  *static_cast<int32_t*>(arg) = found;
  return 0;
}

// The ATA serial read fills the record; its own result is not passed on.
int disk_serial(void* arg) {
  hal_read_disk_serial(static_cast<t_DiskSerial*>(arg));
  return 0;
}

int nothing(void*) { return 0; }

constexpr Command kCommands[] = {
    {0x1001, 0x1001, NullArg::kNullPointer, usb_net_name, nullptr},
    {0x1002, 0x1002, NullArg::kNullPointer, try_gpio, nullptr},
    {0x1003, 0x1003, NullArg::kNullPointer, try_sensor, nullptr},
    {0x1005, 0x1005, NullArg::kIgnored, sdmmc_detect, "kqHalTrySdmmcDetect fail \n"},
    {0x1006, 0x1006, NullArg::kIgnored, sensor_independent, "kqHalTrySensorIndependent fail \n"},
    {0x1007, 0x1007, NullArg::kIgnored, sensor_all_formats, "kqHalTrySensorGetAllFmt fail \n"},
    {0x2004, 0x2004, NullArg::kArgIsNull, any_smr_disk, nullptr},
    {0x2005, 0x2005, NullArg::kArgIsNull, disk_serial, nullptr},
    {0x2006, 0x2009, NullArg::kIgnored, nothing, nullptr},
};

const Command* command_of(uint32_t code) {
  for (const auto& c : kCommands) {
    if (code >= c.first && code <= c.last) return &c;
  }
  return nullptr;
}

}  // namespace

extern "C" int kqHalCommonIoctl(unsigned int cmd, void* arg) {
  const Command* c = command_of(cmd);
  if (!c) {
    hal_debug(core::kErr, "not surport cmd:0x%x !\n", cmd);
    return -1;
  }
  if (!arg && c->null_arg != NullArg::kIgnored) {
    hal_debug(core::kErr, "%s", c->null_arg == NullArg::kNullPointer ? "NULL Pointer \n" : "arg is NULL pointer !\n");
    return -1;
  }
  int result = c->run(arg);
  if (result < 0 && c->failed) hal_debug(core::kErr, "%s", c->failed);
  return result;
}
