// The NAND flash of a capture, as the kernel shows it through MTD: the
// partitions /proc/mtd lists, each with its sysfs attributes, placed on one
// chip at their offsets, and every page of them with its spare bytes, read
// as the MTD utilities read them: MEMGETBADBLOCK for each erase block (a
// bad block is recorded, never read), then the block's data with one read
// and its pages' spare bytes with MEMREADOOB. A page that reads as erased,
// data and spare, is left blank in the image.
//
// The chip model holds partitions of one geometry whose ECC it computes or
// not (NandGeometry::ecc_modelled): a partition of another geometry, or one
// that is not NAND, is left out, and said so. The simulated boot starts
// from the ECC statistics each partition had when the capture ended (the
// kernel counts what the capture's own reads met), and every attribute
// whose text the model would render otherwise is kept as captured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/captured_board.h"
#include "sim/board/default_board.h"
#include "tools/capture/capture_log.h"
#include "tools/capture/capture_tree.h"
#include "tools/cli/progress.h"

namespace kqhal::tools {

struct FlashProbe {
  sim::CapturedNand nand;
  std::string proc_mtd;  // /proc/mtd as the kernel showed it
  uint64_t good_bytes = 0;  // what copy_flash reads
};

// Lists the partitions and their bad blocks. None when the kernel shows
// no NAND partition; /proc/mtd then goes into the tree as it is.
std::optional<FlashProbe> probe_flash(TreeReader& tree, CaptureLog& log);

// Puts every good page of the partitions on the captured chip. Pages that
// cannot be read are named in `log`, recorded in the probe (the replay
// reads them as uncorrectable) and left blank.
void copy_flash(sim::LiveBoard& live, FlashProbe& probe, Progress& progress, CaptureLog& log);

// Once the pages are read: the statistics the kernel counted by now, and
// the attribute texts and /proc/mtd text the captured board must show as
// they are, found by comparing the kernel's with `live`'s.
void settle_flash(sim::LiveBoard& live, FlashProbe& probe, CaptureLog& log);

}  // namespace kqhal::tools
