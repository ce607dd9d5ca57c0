// The versions of a unit report: the tool's and the library's, the board's
// kernel, the kernel modules whose versions the library reads, the
// firmware versions the system announces, and what the library's
// capability probes make of them.
#include <stdint.h>

#include <string>

#include "kqhal.h"
#include "kqhal_system.h"
#include "sim/kernel/boundary.h"
#include "tools/capture/capture_tree.h"
#include "tools/cli/text_units.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/platform/library_banner.h"
#include "tools/report/report_sections.h"

namespace kqhal::tools {
namespace {

constexpr char kProcVersion[] = "/proc/version";

// The modules whose version files (/sys/module/NAME/version) the library's
// capability probes read.
constexpr const char* kVersionedModules[] = {"kq_gpio_test", "nvp6124_kdrv", "common_ioctl_kdrv"};

// The components whose versions the system announces (kqhal_GetVersion).
struct Component {
  uint32_t type;
  const char* name;
};
constexpr Component kAnnounced[] = {{1, "loader"}, {2, "boot"},   {3, "kqboot"},
                                    {4, "kernel"}, {5, "rootfs"}, {6, "appset"}};

// The capability probes: 1 supported, 0 not, negative when a version they
// need cannot be read.
struct Probe {
  const char* name;
  int (*run)();
};
constexpr Probe kProbes[] = {{"sdmmc_detect", kqHalTrySdmmcDetect},
                             {"sensor_independent", kqHalTrySensorIndependent},
                             {"sensor_get_all_fmt", kqHalTrySensorGetAllFmt}};

// `text` without the newlines and blanks that end it.
std::string without_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// The module version files: their text, null for a missing one (a board
// without the module), and a fault for one that exists but cannot be read.
nlohmann::json module_versions(Faults& faults) {
  nlohmann::json all = nlohmann::json::array();
  for (const char* module : kVersionedModules) {
    const std::string path = std::string("/sys/module/") + module + "/version";
    nlohmann::json j{{"module", module}, {"path", path}, {"version", nullptr}};
    PathFailure why;
    if (const auto text = read_board_file(os::kernel(), path, &why, 4096)) {
      j["version"] = without_trailing_space(*text);
    } else if (why.missing()) {
      j["missing"] = true;
    } else {
      j.update(faults.add("version of module " + std::string(module), "\"" + path + "\" " + why.text()));
    }
    all.push_back(j);
  }
  return all;
}

// Each component's announced version and build date, or that it announced
// none.
nlohmann::json announced_versions() {
  nlohmann::json all = nlohmann::json::array();
  for (const Component& c : kAnnounced) {
    uint32_t version = 0, time = 0;
    const bool announced = kqhal_GetVersion(c.type, &version, &time) == 1;
    nlohmann::json j{{"type", c.type}, {"name", c.name}, {"announced", announced}};
    if (announced) {
      j.update({{"version", version}, {"version_text", hex_text(version, 8)}, {"time", time},
                {"date", version_date(time)}});
    }
    all.push_back(j);
  }
  return all;
}

}  // namespace

nlohmann::json versions_part(Faults& faults) {
  int banner_bytes = 0;
  nlohmann::json j{{"tool", KQHAL_PACKAGE_VERSION}, {"library", library_banner(&banner_bytes)}};
  PathFailure why;
  if (const auto text = read_board_file(os::kernel(), kProcVersion, &why, 4096))
    j["kernel"] = without_trailing_space(*text);
  else
    j["kernel"] = faults.add("kernel version", std::string("\"") + kProcVersion + "\" " + why.text());
  j["modules"] = module_versions(faults);
  j["firmware"] = announced_versions();
  nlohmann::json probes = nlohmann::json::array();
  for (const Probe& p : kProbes) probes.push_back({{"probe", p.name}, {"result", p.run()}});
  j["capabilities"] = probes;
  return j;
}

}  // namespace kqhal::tools
