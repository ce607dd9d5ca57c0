// kqhal modules, kqhal log-level: the board's loadable drivers and the
// library's log threshold.
#include <string>

#include "kqhal.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

// The type codes whose drivers the library loads, with what they are.
struct Driver {
  unsigned code;
  const char* what;
};
constexpr Driver kDrivers[] = {{0x501, "USB mass storage"}, {0x1001, "Wi-Fi adapter"}, {0x1101, "USB modem"}};

int modules(Session& s) {
  nlohmann::json all = nlohmann::json::array();
  for (const Driver& d : kDrivers) all.push_back({{"type", d.code}, {"driver", d.what}, {"loaded", kqHalIsLoad(d.code) == 1}});
  if (s.json()) {
    s.print_json(all);
  } else {
    for (const auto& m : all)
      fprintf(s.out(), "0x%03x %-18s %s\n", m["type"].get<unsigned>(), m["driver"].get<std::string>().c_str(),
              m["loaded"].get<bool>() ? "loaded" : "not loaded");
  }
  return 0;
}

}  // namespace

void add_platform_commands(CLI::App& app, Choice* chosen) {
  on_run(app.add_subcommand("modules", "whether each loadable driver is loaded"), chosen, modules);
  CLI::App* level = app.add_subcommand("log-level", "the library's log threshold and version banner");
  on_run(level, chosen, [](Session& s) {
    int version = kqHalGetVersion();
    if (s.json()) s.print_json({{"threshold", g_debug_level}, {"version", version}});
    else fprintf(s.out(), "log threshold %d, library version %d\n", g_debug_level, version);
    return 0;
  });
}

}  // namespace kqhal::tools
