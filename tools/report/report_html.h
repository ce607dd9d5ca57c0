// The unit report as one self-contained HTML page: inline CSS, the maps as
// inline SVG, no script, no font, image or style sheet from elsewhere (its
// content security policy forbids any load), so that it reads the same in
// any browser, offline, attached to a ticket or printed. Every text from
// the board is escaped (html_text.h); element ids name the tables ("disks",
// "partitions", "map-mtd15", "blocks-mtd15", "spares", "copies", "record",
// ...) so that a reader, or a test, finds each part.
#pragma once

#include <string>

#include "tools/report/unit_report.h"

namespace kqhal::tools {

// The page of `report`, drawn from its data and its maps.
std::string unit_report_html(const UnitReport& report);

}  // namespace kqhal::tools
