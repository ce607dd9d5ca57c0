// The parts of the unit report (unit_report.h), each read by the builders
// of the view that shows it. A part notes in `faults` what it could not
// read and carries {"error": why} in its place; none throws for a fault of
// the board.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cli/session.h"
#include "tools/nand/nand_map.h"
#include "tools/report/unit_report.h"

namespace kqhal::tools {

// What `build` returns, or, when it throws, {"error": why} with the fault
// noted in `faults` under `part`.
template <typename Build>
nlohmann::json guarded(Faults& faults, const std::string& part, Build&& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    return faults.add(part, e.what());
  }
}

// {"tool", "library" (the banner), "kernel" (/proc/version, or {"error"}),
// "modules": [{"module", "path", "version" or "error"}], "firmware":
// [{"type", "name", "announced", "version", "version_text", "date"}],
// "capabilities": [{"probe", "result"}]}.
nlohmann::json versions_part(Faults& faults);

// One `disks` row per device found; a device that cannot be opened or
// asked keeps its node, type and port, with "state" the library's when it
// opened (else null) and "error".
nlohmann::json disks_part(Faults& faults);

// {"partitions": [`nand info` row + "map"], "manager": `bbm show` + "bad_blocks"
// (or null without "raw")}; the maps drawn go into `maps`.
nlohmann::json flash_part(Session& s, Faults& faults, std::vector<PartitionMap>& maps);

// {"header", "param"} of the current "sys.info" record, passwords masked.
nlohmann::json record_part(Faults& faults);

// What a captured board's description holds (its board.json): the disks,
// the flash, the modules and the files its kernel refused; null on the real
// board and on a board made by `sim init`.
nlohmann::json capture_part(Session& s, Faults& faults);

}  // namespace kqhal::tools
