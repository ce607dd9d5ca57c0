#include "tools/report/unit_report.h"

#include <time.h>

#include "tools/report/report_sections.h"

namespace kqhal::tools {
namespace {

// Now, in UTC: "2027-01-04T11:40:00Z".
std::string utc_now() {
  const time_t now = time(nullptr);
  struct tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// {"kind": "real"}, or a simulated board's kind and directory.
nlohmann::json board_of(Session& s) {
  if (!s.on_board()) return {{"kind", "real"}};
  return {{"kind", s.board()->captured ? "captured" : "simulated"}, {"dir", s.board_dir()}};
}

}  // namespace

nlohmann::json Faults::add(const std::string& part, const std::string& error) {
  list_.push_back({{"part", part}, {"error", error}});
  return {{"error", error}};
}

UnitReport gather_unit_report(Session& s) {
  UnitReport r;
  Faults faults;
  r.data["report"] = {{"generated", utc_now()}, {"board", board_of(s)}};
  // Each part guards its own pieces; a failure no piece expected still
  // leaves the other parts to be read.
  r.data["versions"] = guarded(faults, "versions", [&] { return versions_part(faults); });
  r.data["disks"] = guarded(faults, "disks", [&] { return disks_part(faults); });
  r.data["nand"] = guarded(faults, "NAND partitions", [&] { return flash_part(s, faults, r.maps); });
  r.data["sysinfo"] = record_part(faults);
  r.data["capture"] = guarded(faults, "capture", [&] { return capture_part(s, faults); });
  r.data["faults"] = faults.json();
  return r;
}

}  // namespace kqhal::tools
