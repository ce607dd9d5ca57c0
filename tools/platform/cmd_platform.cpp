// kqhal modules, kqhal log-level: the board's loadable drivers, and the
// library's log threshold and version.
#include <string>

#include "kqhal.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/platform/library_banner.h"
#include "tools/cli/table.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The type codes whose drivers the library loads, with what they are.
struct Driver {
  unsigned code;
  const char* what;
};
constexpr Driver kDrivers[] = {{0x501, "USB mass storage"}, {0x1001, "Wi-Fi adapter"}, {0x1101, "USB modem"}};

// The level names of the library's log lines, by level.
constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "NORM", "CHECK", "ERR"};

int modules(Session& s) {
  nlohmann::json all = nlohmann::json::array();
  Table table({{"TYPE"}, {"DRIVER"}, {"LOADED"}});
  for (const Driver& d : kDrivers) {
    const bool loaded = kqHalIsLoad(d.code) == 1;
    all.push_back({{"type", d.code}, {"type_text", hex_text(d.code, 3)}, {"driver", d.what}, {"loaded", loaded}});
    table.add({hex_text(d.code, 3), d.what, loaded ? "yes" : "no"});
  }
  if (s.json()) s.print_json({{"modules", all}});
  else if (!s.quiet()) table.print(s.out());
  return 0;
}

std::string level_text(int level) {
  if (level < 0) return "every level";
  if (level > 5) return "no level";
  return std::string(kLevelNames[level]) + " and above";
}

int log_level(Session& s, const std::string& set) {
  if (!set.empty()) {
    const uint64_t level = parse_number(set, "--set");
    if (level > 6) throw UsageError("--set: 0 (DEBUG) to 5 (ERR), or 6 for none");
    g_debug_level = static_cast<int>(level);
  }
  int written = 0;
  const std::string banner = library_banner(&written);
  if (s.json()) {
    s.print_json({{"threshold", g_debug_level}, {"shows", level_text(g_debug_level)}, {"banner", banner},
                  {"banner_bytes", written}, {"package", KQHAL_PACKAGE_VERSION}});
    return 0;
  }
  s.say("log threshold %d (%s) in this process; -v --log-level N sets it for any command\n", g_debug_level,
        level_text(g_debug_level).c_str());
  s.say("library %s (kqHalGetVersion wrote %d bytes), package %s\n", banner.c_str(), written, KQHAL_PACKAGE_VERSION);
  return 0;
}

}  // namespace

void add_platform_commands(CLI::App& app, Choice* chosen) {
  CLI::App* mods = app.add_subcommand("modules", "whether each loadable driver is loaded");
  describe(mods, {"kqhal modules"});
  on_run(mods, chosen, modules);
  auto set = std::make_shared<std::string>();
  CLI::App* level = app.add_subcommand("log-level", "the library's log threshold and version banner");
  level->add_option("--set", *set,
                    "set the threshold to N (0 DEBUG, 1 INFO, 2 WARN, 3 NORM, 4 CHECK, 5 ERR, 6 none) and show it; "
                    "the threshold lives in each process, so for the lines of another command give it -v --log-level N")
      ->type_name("N");
  describe(level, {"kqhal log-level", "kqhal log-level --set 0", "kqhal -v --log-level 0 disk info --node /dev/sdb"});
  on_run(level, chosen, [set](Session& s) { return log_level(s, *set); });
}

}  // namespace kqhal::tools
