// The disks of a unit report: every device `disks` lists, each as its row
// shows it; one that cannot be opened or asked is still listed, with what
// is known of it.
#include <fcntl.h>

#include <optional>
#include <string>

#include "kqhal.h"
#include "tools/cli/text_units.h"
#include "tools/disk/disk_devices.h"
#include "tools/report/report_sections.h"

namespace kqhal::tools {
namespace {

// The row of `d` when it cannot be opened: its own place, and no state
// (the library's state query needs an open handle).
nlohmann::json unopened(const DiskDevice& d) {
  return {{"node", d.node},
          {"type", d.code},
          {"type_text", d.code ? hex_text(static_cast<uint64_t>(d.code), 3) : "unknown"},
          {"port", d.port},
          {"state", nullptr}};
}

// The row of `d`: describe(true), or what is known of it when it cannot
// be opened or asked (the fault noted in `faults`).
nlohmann::json disk_row(const DiskDevice& d, Faults& faults) {
  const std::string part = "disk " + d.node;
  std::optional<OpenDisk> disk;
  try {
    disk.emplace(d, O_RDONLY);
  } catch (const std::exception& e) {
    nlohmann::json row = unopened(d);
    row.update(faults.add(part, e.what()));
    return row;
  }
  try {
    return disk->describe(true);
  } catch (const std::exception& e) {
    // Opened, but its identity or size cannot be read: the state the
    // library keeps for it says why.
    nlohmann::json row = disk->describe(false);
    const int state = kqHalGetDeviceState(disk->get());
    row["state"] = state;
    row["state_text"] = state >= 0 && state < 14 ? hds[state].text : "";
    row.update(faults.add(part, e.what()));
    return row;
  }
}

}  // namespace

nlohmann::json disks_part(Faults& faults) {
  nlohmann::json all = nlohmann::json::array();
  for (const DiskDevice& d : find_disk_devices()) all.push_back(disk_row(d, faults));
  return all;
}

}  // namespace kqhal::tools
