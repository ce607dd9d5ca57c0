// The name of the network interface a USB network adapter got, found from
// the sysfs tree of the board's USB host controller "hiusb-ehci.0" (bus 1):
// the adapter's first interface holds a "net/usb<K>/" folder, K 0 or 1.
#include <stdio.h>
#include <unistd.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"

using namespace kqhal;

namespace {

// U is the usb port plus one, P the hub port, K the interface number.
constexpr char kRootPortNet[] = "/sys/devices/platform/hiusb-ehci.0/usb1/1-%u/1-%u:1.0/net/usb%d/";           // U, U, K
constexpr char kHubPortNet[] = "/sys/devices/platform/hiusb-ehci.0/usb1/1-%u/1-%u.%u/1-%u.%u:1.0/net/usb%d/";  // U, U, P, U, P, K
constexpr int kInterfaceNumbers = 2;

// Whether the interface folder usb<k> exists for the adapter at (level,
// usbport, hubport); the arguments are already checked.
bool net_folder_exists(int level, unsigned usbport, unsigned hubport, int k) {
  const unsigned u = usbport + 1;
  char path[128];
  int n = level == 0 ? snprintf(path, sizeof path, kRootPortNet, u, u, k)
                     : snprintf(path, sizeof path, kHubPortNet, u, u, hubport, u, hubport, k);
  return n > 0 && static_cast<size_t>(n) < sizeof path && os::kernel().access(path, F_OK) == 0;
}

bool valid_place(int level, unsigned usbport, unsigned hubport) {
  if (usbport > 1) return false;
  if (level == 0) return true;
  return level == 1 && hubport >= 1 && hubport <= 4;
}

}  // namespace

extern "C" int kqHalGetUsbNetName(int hub_level, unsigned int usbport, unsigned int phyHubPort, char* name) {
  if (!name) return -1;
  if (!valid_place(hub_level, usbport, phyHubPort)) {
    hal_debug(core::kErr, "param error, hub_level:%d([0-1]),usbport:%d([0-1]),phyHubPort:%d([1-4])\n", hub_level,
              static_cast<int>(usbport), static_cast<int>(phyHubPort));
    return -1;
  }
  for (int k = 0; k < kInterfaceNumbers; ++k) {
    if (!net_folder_exists(hub_level, usbport, phyHubPort, k)) continue;
    snprintf(name, 5, "usb%d", k);
    if (hub_level == 0) {
      hal_debug(core::kDebug, "hub_level:%d;usbport:%d;usbnet dev_name:%s\n", 0, static_cast<int>(usbport), name);
    } else {
      hal_debug(core::kDebug, "hub_level:%d;usbport:%d;phyHubPort:%d;usbnet dev_name:%s\n", 1,
                static_cast<int>(usbport), static_cast<int>(phyHubPort), name);
    }
    return 0;
  }
  hal_debug(core::kErr, "error:hub_level:%d,usbport:%d, phyHubPort:%d has no usb_net device !\n", hub_level,
            static_cast<int>(usbport), static_cast<int>(phyHubPort));
  return -1;
}
