// The sysfs places of the board's storage controllers that the resolvers
// test for, and the shell existence test they test them with.
//
//   USB bus 1 of "f9100000.u2host", a device behind the hub on root port U,
//   hub port P:  /sys/devices/platform/f9100000.u2host/usb1/1-U/1-U.P/1-U.P:1.0
//   the same device straight on root port U:
//                /sys/devices/platform/f9100000.u2host/usb1/1-U/1-U:1.0
//   below either: hostH/ (the SCSI host the kernel gave the device) and
//                hostH/targetH:0:0/H:0:0:L/block/sdX (LUN L, node sdX)
//   the SATA disk: /sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/
//                and below it 0:0:0:0/block/sdX
//
// Every value put into a path is a number or a node letter, so the shell
// command built from it can do nothing but test that path.
#pragma once

#include <stddef.h>

namespace kqhal::discovery {

// Room for a path and for the command line that tests it.
inline constexpr size_t kTopologyPathChars = 512;
inline constexpr size_t kCommandChars = 1024;

// A USB storage interface on bus 1 of the board's USB host controller.
struct UsbInterface {
  int root_port;  // U of 1-U
  int hub_port;   // P of 1-U.P; 0: the device is straight on the root port
};

// Each builder writes a terminated path of at most `cap` bytes and returns
// false when it would not fit.
// "<interface>/host*/": some SCSI host below the interface.
bool usb_any_host_path(UsbInterface at, char* out, size_t cap);
// "<interface>/host<H>/".
bool usb_host_path(UsbInterface at, long host, char* out, size_t cap);
// "<interface>/host<H>/target<H>:0:0/<H>:0:0:<L>/block/sd<letter>".
bool usb_node_path(UsbInterface at, int host, int lun, char letter, char* out, size_t cap);
// The SATA disk's target directory, with its trailing slash.
bool sata_target_path(char* out, size_t cap);
// "<SATA target>/0:0:0:0/block/sd<letter>".
bool sata_node_path(char letter, char* out, size_t cap);

// Runs "if [ -e PATH ]; then exit 0; else exit 1; fi" through the command
// runner. Returns 0 when the path exists, otherwise the runner's result (1
// from the shell for a missing path, -1 when no shell could be run, or
// when the command would not fit its 1024-byte line).
int run_existence_test(const char* path);

}  // namespace kqhal::discovery
