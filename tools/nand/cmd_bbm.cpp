// kqhal bbm show: the bad-block manager's remap table of "raw".
#include <string>

#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/nand/manager_view.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

int show(Session& s) {
  // Opening "raw" through the manager, as applications do, loads the
  // region's newest valid table (a region without one gets a fresh table,
  // which stays in memory: nothing is written).
  NandPartition managed("raw", true);
  NandPartition plain("raw", false);
  const ManagerView v = read_manager_view(managed, plain);
  if (s.json()) {
    nlohmann::json j = v.json();
    j["partition"] = managed.json();
    s.print_json(j);
    return 0;
  }
  s.say("remap table of \"raw\" (%s): generation %u%s, region %s+%s, block %s, page %u\n", managed.node().c_str(),
        v.generation, v.generation == 0 ? " (never stored)" : "", hex_text(v.region_offset, 8).c_str(),
        hex_text(v.region_length).c_str(), human_size(v.block_size).c_str(), v.page_size);
  s.say("%s, %s, %s remapped at least once\n", counted(v.logical_blocks, "logical block").c_str(),
        counted(v.spares.size(), "spare block").c_str(), counted(v.remapped_count, "logical block").c_str());
  for (const SpareBlock& e : v.spares) {
    std::string role = e.state == 0   ? "free"
                       : e.state == 1 ? "retired (last held logical block " + std::to_string(e.logical_block) + ")"
                                      : "stands in for logical block " + std::to_string(e.logical_block);
    s.say("  spare %-3u block %-4u %-5s flag %-4s %s\n", e.entry, e.block, TNandBbm_GetStateStr(e.state),
          hex_text(e.flag).c_str(), role.c_str());
  }
  for (const TableCopy& c : v.copies) {
    s.say("  copy %u  block %-4u %s\n", c.copy, c.block, c.state_text().c_str());
  }
  return 0;
}

}  // namespace

void add_bbm_commands(CLI::App& app, Choice* chosen) {
  CLI::App* bbm = app.add_subcommand("bbm", "the bad-block manager of \"raw\"");
  describe(bbm, {"kqhal bbm show"});
  CLI::App* show_cmd =
      bbm->add_subcommand("show", "the remap table: generation, region, spare blocks and what they stand in for, and "
                                  "the four stored copies");
  describe(show_cmd, {"kqhal bbm show", "kqhal --json bbm show"});
  on_run(show_cmd, chosen, show);
}

}  // namespace kqhal::tools
