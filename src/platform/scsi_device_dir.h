// The SCSI device directory of a disk node, where the SCSI disk driver
// publishes a disk's tunables ("timeout", "cmd_timeout", ...).
#pragma once

#include <stddef.h>

namespace kqhal::platform {

// Room for any directory disk_device_dir() finds, terminator included.
inline constexpr size_t kDeviceDirCap = 132;

// Finds the directory of the disk `devName` ("/dev/sd" and a letter, which
// alone names the disk: "/dev/sda1" is disk a): the
// target of its /sys/block link, "../" replaced by "/sys/", cut before the
// first "block", so it ends with a slash ("/sys/devices/.../0:0:0:0/").
// Returns true and the directory in `out` (kDeviceDirCap bytes); false when
// the name is shorter than 8 characters or has no letter a-z there, or the
// link is missing, 60 characters or shorter, or holds no "block".
bool disk_device_dir(const char* devName, char* out);

}  // namespace kqhal::platform
