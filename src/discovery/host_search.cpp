// The two host-number searches of the resolvers: which root port of USB bus
// 1 carries the device (with or without the hub) and which SCSI host number
// the kernel gave it. Each probe is a shell existence test, so the searches
// are bounded: 5 root ports with the hub (1 and 3 without), host numbers 0
// to 512, and they stop at the first hit. Between two host numbers the
// search checks that the device is still there, so a device pulled out
// during the scan ends it instead of running it to the bound.
#include "core/log.h"
#include "discovery/topology_paths.h"
#include "kqhal.h"

using namespace kqhal::core;
using namespace kqhal::discovery;

namespace {

constexpr int kHubRootPorts = 5;           // root ports 1-5 may carry the hub
constexpr int kNoHubRootPorts[] = {1, 3};  // the board's ports for a device without the hub
constexpr long kHighestHost = 512;

// The existence test of "some SCSI host below the interface".
int any_host_test(UsbInterface at) {
  char path[kTopologyPathChars];
  return usb_any_host_path(at, path, sizeof path) ? run_existence_test(path) : -1;
}

// The existence test of SCSI host `host` below the interface.
int host_test(UsbInterface at, long host) {
  char path[kTopologyPathChars];
  return usb_host_path(at, host, path, sizeof path) ? run_existence_test(path) : -1;
}

}  // namespace

extern "C" int get_host_num(int phyHubPort, int* hostNum, int* usbsub) {
  if (!hostNum || !usbsub) return -1;
  UsbInterface at{0, phyHubPort};
  int result = -1;
  for (int u = 1; u <= kHubRootPorts; ++u) {
    at.root_port = u;
    result = any_host_test(at);
    if (result == 0) break;
    hal_debug(kErr, "in get_host_num, tag:(1) \n");
  }
  if (result != 0) {
    hal_debug(kErr, "hub scsi sg directory not exist!!!\n");
    return result;
  }
  *usbsub = at.root_port;

  for (long host = 0; host <= kHighestHost; ++host) {
    hal_debug(kNorm, "in get_host_num, tag:(2) phyHubPort=%d, in usbsub=%d: scaning num=%ld\n", phyHubPort,
              at.root_port, host);
    result = host_test(at, host);
    if (result == 0) {
      *hostNum = static_cast<int>(host);
      return 0;
    }
    if (any_host_test(at) != 0) {
      hal_debug(kErr, "hub scsi sg directory not exist!!!\n");
      return result;
    }
  }
  return result;
}

extern "C" int get_host_num_without_hub(int* hostNum, int* port) {
  if (!hostNum || !port) return -1;
  UsbInterface at{0, 0};
  int result = -1;
  for (int u : kNoHubRootPorts) {
    at.root_port = u;
    result = any_host_test(at);
    if (result == 0) break;
  }
  if (result != 0) {
    hal_debug(kErr, "host directory is not exist!!!\n");
    return result;
  }
  *port = at.root_port;

  for (long host = 0; host <= kHighestHost; ++host) {
    hal_debug(kNorm, "in get_host_num_without_hub, tag:(2) scaning num = %ld\n", host);
    result = host_test(at, host);
    if (result == 0) {
      *hostNum = static_cast<int>(host);
      return 0;
    }
    if (any_host_test(at) != 0) break;
  }
  hal_debug(kErr, "host directory is not exist!!!\n");
  return result;
}
