// kqhal sim capture DIR: a board directory made from the board the tool
// runs on (the real one, or a simulated board named by --board), so that
// the field unit replays on the desk: `kqhal --board DIR` and the
// simulated-board library then answer what it answered.
//
// Everything is read through the kernel boundary, as the library reads it
// (capture_tree.h, capture_disks.h, capture_flash.h, capture_platform.h),
// and nothing is written to the board. DIR is created readable by its
// owner only, its images 0600: "sys.info" keeps the emergency system's
// passwords in the clear where its record format keeps them, and the
// captured flash holds them there, nowhere else (no summary line, log line
// or board.json field shows one).
#pragma once

#include <optional>
#include <string>

#include "tools/capture/capture_disks.h"
#include "tools/cli/session.h"

namespace kqhal::tools {

struct CaptureOptions {
  std::string dir;
  std::optional<SectorRange> data;  // --with-data
};

// Captures into `o.dir` and prints the summary. Returns the exit code;
// throws ToolError.
int capture(Session& s, const CaptureOptions& o);

// "COUNT" (the first COUNT sectors) or "FIRST+COUNT"; throws UsageError.
SectorRange parse_sector_range(const std::string& text);

}  // namespace kqhal::tools
