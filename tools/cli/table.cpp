/*
 * Prints the collected rows in two passes: the first finds the widest text of each column, header
 * names included, and the second pads the cells to that width. Widths count bytes, so the
 * alignment holds for single-byte text.
 */
#include "tools/cli/table.h"

#include <algorithm>

namespace kqhal::tools {

void Table::print(FILE* out) const {
  std::vector<size_t> width(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    width[c] = columns_[c].name.size();
    // at() throws std::out_of_range for a row with too few cells, before anything is printed.
    for (const auto& row : rows_) width[c] = std::max(width[c], row.at(c).size());
  }
  auto print_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      const bool last = c + 1 == cells.size();
      const size_t pad = width[c] - cells[c].size();
      if (columns_[c].align == Align::kRight) line.append(pad, ' ');
      line += cells[c];
      if (columns_[c].align == Align::kLeft && !last) line.append(pad, ' ');
      if (!last) line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    fprintf(out, "%s\n", line.c_str());
  };
  std::vector<std::string> header;
  for (const Column& c : columns_) header.push_back(c.name);
  print_row(header);
  for (const auto& row : rows_) print_row(row);
}

}  // namespace kqhal::tools
