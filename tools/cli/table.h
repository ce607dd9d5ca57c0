// Tables printed the way lsblk prints them: a header row of upper-case
// column names, then one row per item, every column as wide as its widest
// cell plus one space, text left-aligned and numbers right-aligned, so the
// columns stay aligned whatever the cells hold. The last column is not
// padded (no trailing blanks).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

namespace kqhal::tools {

class Table {
 public:
  enum class Align { kLeft, kRight };
  struct Column {
    std::string name;
    Align align = Align::kLeft;
  };

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // Adds a row; it must have one cell per column.
  void add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  // Prints the header and the rows on `out`.
  void print(FILE* out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kqhal::tools
