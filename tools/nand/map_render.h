// The picture of the flash (nand_map.h) drawn for a terminal (coloured
// cells and a legend), for anything else (one letter a cell, the same
// legend), and as an SVG document for reports: 32 cells a row, each row
// headed by its first block's number, then the legend of the kinds shown
// and one line per block that has more to say (a remap, a spare's role, a
// table copy's generation, a slot's index, ECC trouble).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "tools/nand/nand_map.h"

namespace kqhal::tools {

void print_map(FILE* out, const PartitionMap& map, bool colours);

// The SVG document of `maps`.
std::string map_svg(const std::vector<PartitionMap>& maps);

}  // namespace kqhal::tools
