// The disks of a capture: every node the library looks for ("/dev/sd" and
// a letter, "/dev/mmcblk" and a digit), asked what the library asks of it:
// its /sys/block link and the SCSI attributes behind it (vendor, model,
// the time-outs and the slowest-request record), its size and sector size,
// whether it opens and takes writes, its answers to TEST UNIT READY and
// ATA IDENTIFY (sent as the library sends them, and kept whole), and the
// board driver's state and bad-sector requests. The status-clearing
// request 0x5401 is not sent: it changes the driver's state. Data is read
// only when asked for (--with-data), after the board directory is made.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "sim/board/captured_board.h"
#include "sim/board/default_board.h"
#include "tools/capture/capture_log.h"
#include "tools/capture/capture_tree.h"
#include "tools/cli/progress.h"

namespace kqhal::tools {

// Sectors [first, first + count) of every disk.
struct SectorRange {
  uint64_t first = 0, count = 0;
};

// Finds and asks every disk node; its sysfs files go into `tree`.
std::vector<sim::CapturedDisk> probe_disks(TreeReader& tree, CaptureLog& log, const std::optional<SectorRange>& data);

// The bytes of the sector ranges the disks record, read from each node and
// put on the captured disk of the same name. A sector that cannot be read
// is recorded as such in its disk (its reads fail on the replay too), named
// in `log`, and left blank; the copy goes on. Throws ToolError when a disk
// cannot be opened or its image written, Interrupted after Ctrl-C.
void copy_disk_data(sim::LiveBoard& live, std::vector<sim::CapturedDisk>& disks, Progress& progress, CaptureLog& log);

// The bytes copy_disk_data reads.
uint64_t disk_data_bytes(const std::vector<sim::CapturedDisk>& disks);

}  // namespace kqhal::tools
