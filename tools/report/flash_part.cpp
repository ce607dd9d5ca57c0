// The NAND flash of a unit report: every partition as `nand info` lists it
// (its ECC counters as the kernel had them before the report read a
// block), with its map as `nand map` draws it, and the bad-block manager's
// view of "raw" as `bbm show` gives it, with the blocks it takes as bad.
#include <string>
#include <vector>

#include "tools/nand/manager_view.h"
#include "tools/nand/nand_partition.h"
#include "tools/nand/partition_info.h"
#include "tools/report/report_sections.h"

namespace kqhal::tools {
namespace {

// The map of the partition listed as `e`, as `nand map` draws it. Throws
// ToolError when it cannot be drawn.
PartitionMap map_of(Session& s, const PartitionEntry& e) {
  std::vector<PartitionMap> maps = build_maps(s, {e.name});
  // The library finds a partition by the first name that begins with the
  // one asked: a map of another partition is not this one's.
  if (maps.empty() || maps.front().index != e.index)
    throw ToolError("the library reaches another partition than /dev/mtd" + std::to_string(e.index) + " by the name \"" +
                    e.name + "\"");
  return std::move(maps.front());
}

// `bbm show`'s data of "raw", with the blocks the manager takes as bad.
nlohmann::json manager_of_raw() {
  NandPartition managed("raw", true);
  NandPartition plain("raw", false);
  nlohmann::json j = read_manager_view(managed, plain).json();
  j["partition"] = managed.json();
  j["bad_blocks"] = managed.bad_blocks();
  return j;
}

}  // namespace

nlohmann::json flash_part(Session& s, Faults& faults, std::vector<PartitionMap>& maps) {
  std::vector<PartitionEntry> listed;
  try {
    listed = list_partitions();
  } catch (const std::exception& e) {
    return faults.add("NAND partitions", e.what());
  }
  nlohmann::json rows = nlohmann::json::array();
  bool has_raw = false;
  for (const PartitionEntry& e : listed) {
    const std::string label = "mtd" + std::to_string(e.index) + " \"" + e.name + "\"";
    nlohmann::json row = guarded(faults, label, [&] { return partition_info(e); });
    row.update({{"index", e.index}, {"name", e.name}, {"node", "/dev/mtd" + std::to_string(e.index)}});
    row["map"] = guarded(faults, "map of " + label, [&] {
      maps.push_back(map_of(s, e));
      return maps.back().json();
    });
    has_raw = has_raw || e.name == "raw";
    rows.push_back(row);
  }
  nlohmann::json manager = nullptr;
  if (has_raw) manager = guarded(faults, "bad-block manager of \"raw\"", manager_of_raw);
  return {{"partitions", rows}, {"manager", manager}};
}

}  // namespace kqhal::tools
