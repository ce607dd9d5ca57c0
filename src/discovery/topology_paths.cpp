// Builders of the controller paths the resolvers test, and the existence
// test that runs through the shell.
#include "discovery/topology_paths.h"

#include <stdio.h>

#include "block/node_names.h"
#include "core/cmd.h"

using namespace kqhal::block;

namespace kqhal::discovery {
namespace {

constexpr char kUsbBus1[] = "/sys/devices/platform/f9100000.u2host/usb1";
// Ends in a slash, unlike kUsbBus1, so sata_node_path appends "0:0:0:0/" without a separator of
// its own.
constexpr char kSataTarget[] = "/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/";

// Whether snprintf wrote its whole text into `cap` bytes.
bool fits(int written, size_t cap) { return written >= 0 && static_cast<size_t>(written) < cap; }

// "<bus 1>/1-U/1-U.P/1-U.P:1.0" behind the hub, "<bus 1>/1-U/1-U:1.0" without.
bool interface_path(UsbInterface at, char* out, size_t cap) {
  const int u = at.root_port, p = at.hub_port;
  // Root port 1 with hub port 3 ends in "/1-1/1-1.3/1-1.3:1.0"; hub port 0 falls through to
  // "/1-1/1-1:1.0".
  if (p > 0) return fits(snprintf(out, cap, "%s/1-%d/1-%d.%d/1-%d.%d:1.0", kUsbBus1, u, u, p, u, p), cap);
  return fits(snprintf(out, cap, "%s/1-%d/1-%d:1.0", kUsbBus1, u, u), cap);
}

}  // namespace

bool usb_any_host_path(UsbInterface at, char* out, size_t cap) {
  char dir[kTopologyPathChars];
  // The star is left for the shell: run_existence_test puts the path in unquoted, and quoting it
  // there would make this test look for a literal "host*".
  return interface_path(at, dir, sizeof dir) && fits(snprintf(out, cap, "%s/host*/", dir), cap);
}

bool usb_host_path(UsbInterface at, long host, char* out, size_t cap) {
  char dir[kTopologyPathChars];
  return interface_path(at, dir, sizeof dir) && fits(snprintf(out, cap, "%s/host%ld/", dir, host), cap);
}

bool usb_node_path(UsbInterface at, int host, int lun, char letter, char* out, size_t cap) {
  char dir[kTopologyPathChars], entry[32];
  // The && order matters: `dir` and `entry` are read only once both builders have filled them.
  // Host 2 with LUN 1 gives "/host2/target2:0:0/2:0:0:1/" before the entry.
  return interface_path(at, dir, sizeof dir) && device_block_entry(NodeKind::kDisk, letter, entry, sizeof entry) &&
         fits(snprintf(out, cap, "%s/host%d/target%d:0:0/%d:0:0:%d/%s", dir, host, host, host, lun, entry), cap);
}

bool sata_target_path(char* out, size_t cap) { return fits(snprintf(out, cap, "%s", kSataTarget), cap); }

bool sata_node_path(char letter, char* out, size_t cap) {
  char entry[32];
  return device_block_entry(NodeKind::kDisk, letter, entry, sizeof entry) &&
         fits(snprintf(out, cap, "%s0:0:0:0/%s", kSataTarget, entry), cap);
}

int run_existence_test(const char* path) {
  char command[kCommandChars];
  // A command that was cut short is never run. The fixed text takes 40 characters, so the longest
  // path of a kTopologyPathChars buffer (511) still fits.
  if (!fits(snprintf(command, sizeof command, "if [ -e %s ]; then exit 0; else exit 1; fi", path), sizeof command)) {
    return -1;
  }
  return hal_run_cmd(command);
}

}  // namespace kqhal::discovery
