/*
 * Draws a PartitionMap twice over, as terminal text and as SVG, from the same cells, legend and
 * title. print_map writes rows, a one-line legend and then notes for blocks that have something to
 * add. map_svg stacks its maps downwards, with a running `y` that each part advances by its own
 * height, and puts the notes into a tooltip on each cell. Cells are placed by their index in
 * `cells`, while notes quote the block number the cell carries.
 */
#include "tools/nand/map_render.h"

#include <map>

#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

constexpr uint32_t kPerRow = 32;
constexpr uint32_t kGroup = 8;  // a space every 8 cells on a terminal
// SVG pixels: a cell is 14 wide with a gap of 2, so columns and rows both repeat every 16; the
// first 48 are kept for row numbers.
constexpr int kCell = 14, kGap = 2, kLabel = 48, kRowHeight = kCell + kGap;

std::string cell_text(CellKind kind, bool colours) {
  const CellKindInfo& k = kind_info(kind);
  if (!colours) return std::string(1, k.letter);
  // The colour is reset after each cell, so group spaces and following text stay uncoloured.
  return std::string("\033[") + k.ansi + "m" + k.letter + "\033[0m";
}

// The kinds a map shows, with their counts, in legend order.
std::vector<std::pair<const CellKindInfo*, size_t>> legend_of(const PartitionMap& map) {
  // Counts are gathered first, then cell_kinds() is walked, so the order stays the same whichever
  // kind appears first in the map. The result keeps pointers to its entries, so these must outlive
  // the call.
  std::map<CellKind, size_t> count;
  for (const MapCell& c : map.cells) ++count[c.kind];
  std::vector<std::pair<const CellKindInfo*, size_t>> legend;
  for (const CellKindInfo& k : cell_kinds()) {
    if (count.count(k.kind)) legend.emplace_back(&k, count[k.kind]);
  }
  return legend;
}

std::string ecc_text(const MapCell& c) {
  // Testing ecc_failed alone guards both values, so a cell that sets one must set the other.
  // Counters that are both zero give no text.
  if (!c.ecc_failed || (*c.ecc_failed == 0 && *c.ecc_corrected == 0)) return "";
  return "ECC " + std::to_string(*c.ecc_corrected) + " corrected, " + std::to_string(*c.ecc_failed) + " failed";
}

// Text for an XML document: markup characters escaped, and any byte that is
// not printable ASCII (a partition name may hold anything) shown as "?",
// so the document stays well-formed.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) {
      out += '?';
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string title_of(const PartitionMap& map) {
  return "\"" + map.name + "\" (" + map.node + "): " + counted(map.cells.size(), "block") + " of " +
         human_size(map.block_size);
}

}  // namespace

void print_map(FILE* out, const PartitionMap& map, bool colours) {
  fprintf(out, "%s\n", title_of(map).c_str());
  for (uint32_t row = 0; row * kPerRow < map.cells.size(); ++row) {
    std::string line;
    // The test against the cell count ends a last row that is not full.
    for (uint32_t i = row * kPerRow; i < map.cells.size() && i < (row + 1) * kPerRow; ++i) {
      // Spaces fall before cells 8, 16 and 24 of a row, never before its first, so a full row is
      // 35 characters wide without colours.
      if (i % kPerRow != 0 && i % kGroup == 0) line += ' ';
      line += cell_text(map.cells[i].kind, colours);
    }
    fprintf(out, "%6u  %s\n", row * kPerRow, line.c_str());
  }
  std::string legend;
  for (const auto& [kind, n] : legend_of(map))
    legend += "  " + cell_text(kind->kind, colours) + " " + kind->legend + " (" + std::to_string(n) + ")";
  fprintf(out, "%s\n", legend.c_str());
  for (const MapCell& c : map.cells) {
    std::string says = c.note;
    const std::string ecc = ecc_text(c);
    if (!ecc.empty()) says += (says.empty() ? "" : "; ") + ecc;
    // Said only when the cell's letter shows some other kind, as the legend already covers a bad
    // cell.
    if (c.bad && c.kind != CellKind::kBad) says += (says.empty() ? "" : "; ") + std::string("the kernel marks it bad");
    if (!says.empty()) fprintf(out, "  block %u: %s\n", c.block, says.c_str());
  }
}

std::string map_svg(const std::vector<PartitionMap>& maps) {
  // 48 + 32 * 16 + 16 margin gives 576 pixels, whatever the size of the maps.
  const int width = kLabel + static_cast<int>(kPerRow) * (kCell + kGap) + 16;
  std::string body;
  // The body is built before the svg element, because the document's height is known only once `y`
  // has passed the last map.
  int y = 24;
  for (const PartitionMap& map : maps) {
    body += "  <text x=\"4\" y=\"" + std::to_string(y) + "\" class=\"title\">" + xml_escaped(title_of(map)) + "</text>\n";
    y += 8;
    for (uint32_t i = 0; i < map.cells.size(); ++i) {
      const MapCell& c = map.cells[i];
      const uint32_t row = i / kPerRow, col = i % kPerRow;
      // Cell 35 is row 1, column 3, so it lands at x = 48 + 3 * 16 = 96 and 16 below the top of
      // the grid.
      const int cx = kLabel + static_cast<int>(col) * (kCell + kGap), cy = y + static_cast<int>(row) * kRowHeight;
      if (col == 0)
        body += "  <text x=\"4\" y=\"" + std::to_string(cy + kCell - 3) + "\" class=\"row\">" + std::to_string(i) + "</text>\n";
      std::string says = "block " + std::to_string(c.block) + ": " + kind_info(c.kind).legend;
      if (!c.note.empty()) says += "; " + c.note;
      const std::string ecc = ecc_text(c);
      if (!ecc.empty()) says += "; " + ecc;
      // The title child is what viewers show as a tooltip. A black outline marks blocks with
      // failed ECC, without changing the fill that tells the kind.
      body += "  <rect x=\"" + std::to_string(cx) + "\" y=\"" + std::to_string(cy) + "\" width=\"" + std::to_string(kCell) +
              "\" height=\"" + std::to_string(kCell) + "\" fill=\"" + kind_info(c.kind).svg + "\"" +
              (c.ecc_failed && *c.ecc_failed ? " stroke=\"#000\" stroke-width=\"2\"" : "") + "><title>" +
              xml_escaped(says) + "</title></rect>\n";
    }
    // Rows are rounded up: 52 cells take (52 + 31) / 32 = 2 rows, so `y` moves by 2 * 16 + 8 = 40.
    y += static_cast<int>((map.cells.size() + kPerRow - 1) / kPerRow) * kRowHeight + 8;
    for (const auto& [kind, n] : legend_of(map)) {
      body += "  <rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(kCell) +
              "\" height=\"" + std::to_string(kCell) + "\" fill=\"" + kind->svg + "\"/>\n";
      body += "  <text x=\"" + std::to_string(kLabel + kCell + 6) + "\" y=\"" + std::to_string(y + kCell - 3) + "\">" +
              xml_escaped(std::string(kind->legend) + " (" + std::to_string(n) + ")") + "</text>\n";
      y += kRowHeight;
    }
    y += 24;
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(y) +
         "\" font-family=\"monospace\" font-size=\"12\">\n"
         "  <style>.title { font-weight: bold; } .row { fill: #555; }</style>\n" + body + "</svg>\n";
}

}  // namespace kqhal::tools
