// Loading, unloading and testing the kernel module a kind of USB device
// needs. The command lines are fixed strings of the module table: no caller
// data ever reaches the shell, the type code only selects a row.
#include <stdint.h>

#include "core/cmd.h"
#include "kqhal.h"
#include "platform/command_search.h"

namespace {

struct Module {
  const char* load;    // shell command that loads it
  const char* unload;  // shell command that unloads it
  // Texts that show it in the "lsmod" output: the name the module table
  // names it by, and the kernel's own spelling of its name (the kernel
  // build makes the dashes of module names underscores, so lsmod prints
  // "usb_storage"), or null when the two are the same.
  const char* listed[2];
};

constexpr Module kUsbStorage = {"insmod /lib/modules/3.0.8/usb/usb-storage.ko", "rmmod usb-storage",
                                {"usb-storage", "usb_storage"}};
constexpr Module kWifi = {"insmod /appset/ko/8188eu.ko", "rmmod 8188eu", {"8188eu", nullptr}};
constexpr Module kCdcAcm = {"insmod /lib/modules/3.0.8/usb/cdc-acm.ko", "rmmod cdc-acm", {"cdc-acm", "cdc_acm"}};

struct CodeRange {
  uint32_t first, last;  // type codes, inclusive
  const Module* module;
  bool unloadable;  // the unload call accepts these codes
};
constexpr CodeRange kCodes[] = {
    {0x201, 0x201, &kUsbStorage, false},  // loaded and tested, never unloaded through this code
    {0x300, 0x303, &kUsbStorage, true},
    {0x401, 0x402, &kUsbStorage, true},
    {0x501, 0x503, &kUsbStorage, true},
    {0x1001, 0x1001, &kWifi, true},
    {0x1101, 0x1101, &kCdcAcm, true},
};

// The module of `code`, or null when the code has none (or, for an unload,
// is not unloadable).
const Module* module_of(uint32_t code, bool for_unload) {
  for (const auto& row : kCodes) {
    if (code >= row.first && code <= row.last) return for_unload && !row.unloadable ? nullptr : row.module;
  }
  return nullptr;
}

// Runs the load or unload command of the code's module (-1 without one),
// tells the callback, and returns the runner's result.
int run_module_command(uint32_t code, kqHalModuleCallback cb, bool unload) {
  const Module* m = module_of(code, unload);
  int result = m ? hal_run_cmd(unload ? m->unload : m->load) : -1;
  if (cb) cb(code, result);
  return result;
}

}  // namespace

extern "C" int kqHalLoad(unsigned int vp_devid, kqHalModuleCallback cb) { return run_module_command(vp_devid, cb, false); }

extern "C" int kqHalUnload(unsigned int vp_devid, kqHalModuleCallback cb) {
  return run_module_command(vp_devid, cb, true);
}

extern "C" int kqHalIsLoad(unsigned int vp_devid) {
  const Module* m = module_of(vp_devid, false);
  if (!m) return 0;
  const size_t texts = m->listed[1] ? 2 : 1;
  return kqhal::platform::search_command_output("lsmod", m->listed, texts) == 0 ? 1 : 0;
}

extern "C" void kqHalOnNotify(int, int) {}
