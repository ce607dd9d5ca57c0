// The rest of what the library reads of a board, for a capture: the
// procfs files and version announcements, the kernel modules' version
// files and parameters, the driver attributes, the USB network
// interfaces' places, the wireless probe, the loaded modules as lsmod lists
// them, and the control drivers' nodes (src/ names each; see the tables in
// capture_platform.cpp).
#pragma once

#include <string>
#include <vector>

#include "sim/board/captured_board.h"
#include "tools/capture/capture_log.h"
#include "tools/capture/capture_tree.h"

namespace kqhal::tools {

// Fills `board`'s modules and control devices and `loaded_modules` (lsmod's
// order); the files go into `tree`.
void probe_platform(TreeReader& tree, CaptureLog& log, sim::CapturedBoard& board,
                    std::vector<std::string>& loaded_modules);

}  // namespace kqhal::tools
