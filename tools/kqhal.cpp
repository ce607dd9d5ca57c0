// kqhal: the recorder board's command-line tool over the library's C API.
// Runs on the real board, or with --board DIR (or KQHAL_BOARD) on a
// simulated board kept in DIR. Exit codes: 0 success, 1 failure, 2 usage.
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>

#include "tools/commands.h"

namespace kqhal::tools {

void on_run(CLI::App* command, Choice* chosen, Action action, bool own_board) {
  command->callback([chosen, action = std::move(action), own_board] { *chosen = Choice{action, own_board}; });
}

namespace {

int run(int argc, char** argv) {
  CLI::App app{"kqhal: storage, NAND, sys.info and board controls of the recorder board"};
  app.set_version_flag("--version", "kqhal 2.1.8");
  app.require_subcommand(1);
  Options options;
  if (const char* dir = getenv("KQHAL_BOARD")) options.board_dir = dir;
  app.add_option("--board", options.board_dir, "run on the simulated board kept in DIR (default: $KQHAL_BOARD)")
      ->type_name("DIR");
  app.add_flag("--json", options.json, "print results as JSON");
  app.add_option("--trace", options.trace, "record every request the library makes of the kernel in FILE")
      ->type_name("FILE");
  app.add_flag("-v,--verbose", options.verbose, "show the library's log lines on standard error");
  Choice chosen;
  add_sim_commands(app, &chosen);
  add_disk_commands(app, &chosen);
  add_sysinfo_commands(app, &chosen);
  add_exec_commands(app, &chosen);
  add_nand_commands(app, &chosen);
  add_bbm_commands(app, &chosen);
  add_platform_commands(app, &chosen);
  add_demo_command(app, &chosen);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  if (!chosen.action) return 2;
  if (chosen.own_board) options.board_dir.clear();
  try {
    Session session(options);
    session.start();
    int rc = chosen.action(session);
    session.finish();
    return rc;
  } catch (const UsageError& e) {
    fprintf(stderr, "kqhal: %s\nRun with --help for more information.\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    fprintf(stderr, "kqhal: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace kqhal::tools

int main(int argc, char** argv) { return kqhal::tools::run(argc, argv); }
