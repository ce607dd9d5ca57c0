// The unit report: what a field engineer attaches to a ticket about one
// board, read once and kept as one JSON document (what `--json report`
// prints) from which the HTML page is drawn, so the two never disagree.
//
// Every part is read by the builders the views use (`disks`, `nand info`,
// `nand map`, `bbm show`, `sysinfo show`), and nothing is written to the
// board. A part that cannot be read does not stop the report: its place
// holds {"error": why} (a disk that cannot be opened keeps its node, type
// and port), and the fault is listed under "faults" as {"part", "error"}.
//
//   "report":   {"generated" (UTC), "board": {"kind": "real", "simulated"
//               or "captured", "dir"}}
//   "versions": the tool, the library's banner, the kernel's /proc/version,
//               the module versions the library reads, the firmware
//               versions the system announces, the capability probes
//   "disks":    one `disks` row per device found
//   "nand":     {"partitions": one `nand info` row per partition, each with
//               its "map" (`nand map --json`), "manager": the remap table
//               of "raw" (`bbm show --json`) with the blocks the manager
//               takes as bad}
//   "sysinfo":  the current record (`sysinfo show --json`), passwords masked
//   "capture":  on a captured board, what its capture holds; else null
//   "faults":   every part that could not be read
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cli/session.h"
#include "tools/nand/nand_map.h"

namespace kqhal::tools {

// The parts of a report that could not be read.
class Faults {
 public:
  // Notes that `part` ("disk /dev/sdb", "map of mtd15") could not be read
  // because of `error`; returns {"error": error} for the part's place.
  nlohmann::json add(const std::string& part, const std::string& error);
  bool empty() const { return list_.empty(); }
  const nlohmann::json& json() const { return list_; }

 private:
  nlohmann::json list_ = nlohmann::json::array();
};

struct UnitReport {
  nlohmann::json data;  // the document of the file comment
  // The maps of the partitions drawn, by MTD number, for their pictures.
  std::vector<PartitionMap> maps;
};

// Reads every part of the report from the board the session runs on. Never
// throws for a part that cannot be read (see the file comment).
UnitReport gather_unit_report(Session& s);

}  // namespace kqhal::tools
