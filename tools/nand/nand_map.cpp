/*
 * Draws a partition as a list of cells, one for each erase block. build_maps opens each partition
 * plain and hands it to map_partition, which settles a block's kind in a fixed order: the
 * bad-block manager's role on "raw", then the kernel's bad mark, then what the block reads as. The
 * slots of "sys.info" need a second pass, since the current one is known only when all have been
 * read. PartitionMap::json turns the cells into output, with kind names from cell_kinds.
 */
#include "tools/nand/nand_map.h"

#include <algorithm>
#include <memory>

#include "mtd.h"
#include "tools/nand/manager_view.h"
#include "tools/nand/nand_partition.h"
#include "tools/cli/session.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // a statistic the kernel does not show

// What reading one block showed.
struct BlockRead {
  std::vector<uint8_t> bytes;
  bool erased = false;
};

// Reads `block` of `p`, with the ECC statistics the kernel counted meanwhile.
BlockRead read_block(Session& s, const NandPartition& p, uint32_t block, MapCell& cell) {
  BlockRead r;
  r.bytes.resize(p.block_size());
  mtd_ecc_stats before{}, after{};
  // The cell gets the difference of two readings, so both counters must be known before and after:
  // 120 corrected before and 123 after give 3. With either reading missing the optionals stay
  // empty, which the JSON shows as null and not as 0.
  const bool stats = Mtd_GetEccStatsByIndex(p.mtd_index(), &before) == 0 && before.failed != kUnknown &&
                     before.corrected != kUnknown;
  s.begin_transfer();
  // A short read throws and so ends the whole map, not just this cell.
  if (kqhal_NandRead(p.handle(), block * p.block_size(), r.bytes.data(), p.block_size()) != p.block_size())
    throw ToolError("read of " + p.block_text(block) + " of " + p.label() + " failed: " + s.transfer_reason());
  if (stats && Mtd_GetEccStatsByIndex(p.mtd_index(), &after) == 0 && after.failed != kUnknown &&
      after.corrected != kUnknown) {
    cell.ecc_corrected = after.corrected - before.corrected;
    cell.ecc_failed = after.failed - before.failed;
  }
  r.erased = std::all_of(r.bytes.begin(), r.bytes.end(), [](uint8_t b) { return b == 0xFF; });
  return r;
}

void media_kind(MapCell& cell, const BlockRead& r) { cell.kind = r.erased ? CellKind::kErased : CellKind::kWritten; }

// The manager's role of a block of "raw"; false for a logical block that
// is not remapped (its media kind stands).
bool manager_kind(const ManagerView& v, MapCell& cell) {
  const uint32_t b = cell.block;
  // Block numbers fall into three ranges in this order: logical blocks, spares, table copies.
  // Returning false lets map_partition go on to the bad mark and the contents.
  if (b < v.logical_blocks) {
    const SpareBlock* spare = v.spare_of(b);
    if (!spare) return false;
    cell.kind = CellKind::kRemapped;
    cell.detail["spare_block"] = spare->block;
    cell.note = "on spare block " + std::to_string(spare->block);
    return true;
  }
  if (b < v.first_copy_block) {
    // Spares are indexed from the start of their range: with first_spare_block 40, block 42 is
    // spares[2]. A block with no entry makes at() throw std::out_of_range instead of reading past
    // the table.
    const SpareBlock& s = v.spares.at(b - v.first_spare_block);
    cell.detail.update({{"entry", s.entry}, {"flag", s.flag}, {"flag_text", hex_text(s.flag)}});
    // State 0 is free, 1 retired, and any other value counts as in use. A free spare gets no
    // logical_block, so a reader of the JSON must not expect that key.
    if (s.state == 0) {
      cell.kind = CellKind::kSpareFree;
      cell.note = "spare " + std::to_string(s.entry) + ", free";
    } else {
      cell.kind = s.state == 1 ? CellKind::kSpareRetired : CellKind::kSpareInUse;
      cell.detail["logical_block"] = s.logical_block;
      cell.note = "spare " + std::to_string(s.entry) + (s.state == 1 ? ", retired (last held block " : ", stands in for block ") +
                  std::to_string(s.logical_block) + (s.state == 1 ? ")" : "");
    }
    return true;
  }
  const TableCopy& c = v.copies.at(b - v.first_copy_block);
  cell.kind = c.valid ? CellKind::kTableCopy : CellKind::kTableCopyInvalid;
  cell.detail.update(
      {{"copy", c.copy}, {"generation", c.generation}, {"written", c.written}, {"valid", c.valid}, {"current", c.current}});
  cell.note = "table copy " + std::to_string(c.copy) + ", " + c.state_text();
  return true;
}

void slot_kind(MapCell& cell, const BlockRead& r) {
  cell.detail["slot"] = cell.block;
  // check_slot takes a pointer without a length, so a block shorter than a record must not reach
  // it; it is drawn as erased instead.
  if (r.erased || r.bytes.size() < sizeof(SysInfoRecord)) {
    cell.kind = CellKind::kErased;
    cell.note = "slot " + std::to_string(cell.block) + ", erased";
    return;
  }
  const SlotCheck c = check_slot(r.bytes.data());
  cell.kind = c.valid ? CellKind::kSlotValid : CellKind::kSlotInvalid;
  cell.detail.update({{"index", c.index}, {"crc_ok", c.crc_ok}, {"valid", c.valid}, {"current", false}});
  cell.note = "slot " + std::to_string(cell.block) + ", index " + std::to_string(c.index) +
              (c.crc_ok ? ", crc holds" : ", crc fails") + (c.valid ? "" : ", not valid");
}

// A reader takes the valid slot with the highest index, the lowest among
// equals, never one of index 0.
void mark_current_slot(PartitionMap& map) {
  MapCell* best = nullptr;
  for (MapCell& c : map.cells) {
    if (c.kind != CellKind::kSlotValid) continue;
    const uint32_t index = c.detail["index"];
    // The strict comparison keeps the first of equals: valid indexes 5, 7, 7 in blocks 0, 1, 2
    // choose block 1. If 0 is the only index found, none is chosen and current_slot is null.
    if (index > 0 && (!best || index > best->detail["index"].get<uint32_t>())) best = &c;
  }
  map.extra["current_slot"] = best ? nlohmann::json(best->block) : nullptr;
  if (!best) return;
  best->detail["current"] = true;
  best->note += " (current)";
}

PartitionMap map_partition(Session& s, const NandPartition& plain) {
  PartitionMap map;
  map.name = plain.kernel_name();
  map.node = plain.node();
  map.index = plain.mtd_index();
  map.block_size = plain.block_size();
  std::unique_ptr<ManagerView> view;
  if (map.name == "raw") {
    // A second, managed handle beside the plain one, closed at the end of this block, before the
    // erase blocks are read. If another process holds the manager, the constructor throws and the
    // map fails.
    NandPartition managed(map.name, true);
    view = std::make_unique<ManagerView>(read_manager_view(managed, plain));
    map.extra["manager"] = view->json();
  }
  for (uint32_t b = 0; b < plain.block_count(); ++b) {
    MapCell cell;
    cell.block = b;
    cell.bad = plain.is_bad(b);
    if (view && manager_kind(*view, cell)) {
      // The kind is settled already; this read only collects the ECC counts, and its bytes are
      // dropped. A bad block keeps the manager's kind with its bad flag set, and is not read.
      if (!cell.bad) read_block(s, plain, b, cell);
    } else if (cell.bad) {
      cell.kind = CellKind::kBad;
    } else {
      const BlockRead r = read_block(s, plain, b, cell);
      if (map.name == "sys.info") slot_kind(cell, r);
      else media_kind(cell, r);
    }
    map.cells.push_back(std::move(cell));
  }
  if (map.name == "sys.info") mark_current_slot(map);
  return map;
}

}  // namespace

const std::vector<CellKindInfo>& cell_kinds() {
  static const std::vector<CellKindInfo> kinds = {
      {CellKind::kErased, "erased", '.', "30;47", "#e8e8e8", "good, erased"},
      {CellKind::kWritten, "written", 'D', "30;42", "#4caf50", "good, written"},
      {CellKind::kBad, "bad", 'B', "97;41", "#d32f2f", "bad, factory or marked"},
      {CellKind::kRemapped, "remapped", 'R', "97;45", "#8e24aa", "remapped onto a spare"},
      {CellKind::kSpareInUse, "spare_in_use", 'S', "97;44", "#1e63c8", "spare standing in for a block"},
      {CellKind::kSpareFree, "spare_free", 'f', "30;46", "#80deea", "spare, free"},
      {CellKind::kSpareRetired, "spare_retired", 'x', "30;43", "#ffb300", "spare, retired"},
      {CellKind::kTableCopy, "table_copy", 'T', "97;104", "#3949ab", "remap table copy"},
      {CellKind::kTableCopyInvalid, "table_copy_invalid", 't', "30;100", "#9e9e9e", "remap table copy, erased or damaged"},
      {CellKind::kSlotValid, "slot_valid", 'V', "30;102", "#00c853", "record slot, valid"},
      {CellKind::kSlotInvalid, "slot_invalid", 'C', "97;101", "#ff5252", "record slot, failing its checks"},
  };
  return kinds;
}

const CellKindInfo& kind_info(CellKind kind) {
  for (const CellKindInfo& k : cell_kinds()) {
    if (k.kind == kind) return k;
  }
  // A kind without a row in cell_kinds() is shown as erased, so a new CellKind needs its row
  // there.
  return cell_kinds().front();
}

nlohmann::json PartitionMap::json() const {
  nlohmann::json blocks = nlohmann::json::array();
  for (const MapCell& c : cells) {
    nlohmann::json j{{"block", c.block}, {"offset", uint64_t{c.block} * block_size}, {"kind", kind_info(c.kind).name},
                     {"bad", c.bad}};
    j["ecc_corrected"] = c.ecc_corrected ? nlohmann::json(*c.ecc_corrected) : nullptr;
    j["ecc_failed"] = c.ecc_failed ? nlohmann::json(*c.ecc_failed) : nullptr;
    // update() overwrites keys of the same name, so a detail must not use block, offset, kind, bad
    // or the ECC keys.
    j.update(c.detail);
    blocks.push_back(j);
  }
  nlohmann::json j{{"name", name}, {"node", node}, {"index", index}, {"block_size", block_size},
                   {"block_count", cells.size()}, {"blocks", blocks}};
  j.update(extra);
  return j;
}

std::vector<PartitionMap> build_maps(Session& s, const std::vector<std::string>& names) {
  std::vector<PartitionMap> maps;
  if (!names.empty()) {
    for (const std::string& name : names) maps.push_back(map_partition(s, NandPartition(name, false)));
    return maps;
  }
  const std::vector<PartitionEntry> all = list_partitions();
  if (all.empty()) throw ToolError("no MTD partition found");
  for (const PartitionEntry& e : all) {
    std::unique_ptr<NandPartition> plain;
    try {
      plain = std::make_unique<NandPartition>(e.name, false);
    } catch (const ToolError& error) {
      // A partition the library cannot open (a read-only one: the library
      // opens partitions for writing) leaves the others to be drawn.
      s.notice(std::string("not drawn: ") + error.what());
      continue;
    }
    // Outside the try: only a failed open is forgiven, while a failed read or manager view ends
    // the whole call.
    maps.push_back(map_partition(s, *plain));
  }
  return maps;
}

}  // namespace kqhal::tools
