// The capture of a unit report run on a captured board: what the board's
// description (its board.json, written by `sim capture`) holds of the unit
// it was taken from: each disk as the unit's kernel showed it and the
// sectors whose data was taken, the flash's geometry and partitions with
// the kernel's bad blocks and the ECC counters at the end of the capture,
// the modules lsmod listed, the control drivers' nodes, and the files the
// unit's kernel refused.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/board/board_plan_json.h"
#include "tools/report/report_sections.h"

namespace kqhal::tools {
namespace {

// One captured disk: size, whether it opens or takes writes, its SCSI
// answers, the sector ranges whose data was taken.
nlohmann::json disk_of(const sim::CapturedDisk& d) {
  nlohmann::json j{{"node", d.node},
                   {"sector_size", d.sector_size},
                   {"sectors", d.sectors},
                   {"size", d.sectors * d.sector_size},
                   {"opens", d.open_error == 0},
                   {"read_only", d.read_only},
                   {"write_protected", d.write_protected},
                   {"scsi", d.test_unit_ready.error ? std::string("no SCSI requests (") + strerror(d.test_unit_ready.error) + ")"
                            : d.identify            ? "answers ATA IDENTIFY"
                                                    : "refuses ATA IDENTIFY"},
                   {"data", d.data}};
  if (d.open_error) j["open_error"] = strerror(d.open_error);
  return j;
}

// The captured chip: its geometry and ECC, its partitions with the ECC
// counters at the capture's end, the kernel's bad blocks.
nlohmann::json flash_of(const sim::CapturedNand& n) {
  nlohmann::json partitions = nlohmann::json::array();
  for (const sim::CapturedPartition& p : n.partitions) {
    partitions.push_back({{"index", p.index},
                          {"name", p.name},
                          {"first_block", p.first_block},
                          {"block_count", p.block_count},
                          {"read_only", p.read_only},
                          {"ecc_corrected", p.ecc_corrected},
                          {"ecc_failed", p.ecc_failed}});
  }
  const sim::NandGeometry& g = n.geometry;
  return {{"page_size", g.page_size},         {"spare_size", g.spare_size},       {"pages_per_block", g.pages_per_block},
          {"block_count", g.block_count},     {"ecc_step_size", g.ecc_step_size}, {"ecc_strength", g.ecc_strength},
          {"ecc_modelled", g.ecc_modelled},   {"partitions", partitions},         {"bad_blocks", n.bad_blocks},
          {"bbt_blocks", n.bbt_blocks}};
}

// The summary of `b` (the file comment).
nlohmann::json summary_of(const sim::CapturedBoard& b) {
  nlohmann::json disks = nlohmann::json::array(), modules = nlohmann::json::array(),
                 refused = nlohmann::json::array();
  for (const sim::CapturedDisk& d : b.disks) disks.push_back(disk_of(d));
  for (const auto& [name, line] : b.modules.lines) modules.push_back(name);
  for (const sim::RefusedFile& f : b.refused_files) {
    refused.push_back({{"path", f.path},
                       {"why", f.open_error ? std::string("open: ") + strerror(f.open_error)
                                            : std::string("read: ") + strerror(f.read_error)}});
  }
  return {{"disks", disks},
          {"flash", b.nand ? flash_of(*b.nand) : nlohmann::json(nullptr)},
          {"lsmod_present", b.modules.lsmod_present},
          {"modules", modules},
          {"control_devices", b.control_devices},
          {"refused_files", refused}};
}

}  // namespace

nlohmann::json capture_part(Session& s, Faults& faults) {
  if (!s.on_board() || !s.board()->captured) return nullptr;
  return guarded(faults, "capture", [&] {
    // board.json is replaced whole (renamed over), so this read sees one
    // version of it.
    const std::filesystem::path path = std::filesystem::path(s.board_dir()) / "board.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot open \"" + path.string() + "\": " + strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ToolError("cannot read \"" + path.string() + "\"");
    const sim::BoardFile file = sim::parse_board_json(text.str());
    if (!file.captured) throw ToolError("\"" + path.string() + "\" describes no captured board");
    return summary_of(*file.captured);
  });
}

}  // namespace kqhal::tools
