// The subcommands of kqhal. Each add_* function registers its commands on
// the application; a command's action runs once the command line is parsed
// and the session started, and returns the process's exit code (failures
// throw ToolError, usage mistakes UsageError; a command that reports its
// own failure returns Session::failed()).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "tools/cli/session.h"

namespace kqhal::tools {

using Action = std::function<int(Session&)>;

// The command chosen on the command line. A command that works on a board
// directory itself (sim init) runs in a session without a board.
struct Choice {
  Action action;
  bool own_board = false;
};

// Registers `action` as what happens when `command` is chosen.
void on_run(CLI::App* command, Choice* chosen, Action action, bool own_board = false);

void add_sim_commands(CLI::App& app, Choice* chosen);
void add_disk_commands(CLI::App& app, Choice* chosen);
void add_sysinfo_commands(CLI::App& app, Choice* chosen);
void add_nand_commands(CLI::App& app, Choice* chosen);
void add_exec_commands(CLI::App& app, Choice* chosen);
void add_emrg_commands(CLI::App& app, Choice* chosen);
void add_bbm_commands(CLI::App& app, Choice* chosen);
void add_platform_commands(CLI::App& app, Choice* chosen);
void add_demo_command(CLI::App& app, Choice* chosen);
void add_report_command(CLI::App& app, Choice* chosen);

// Fails with "`what` failed" unless a library call reported success (1).
void expect_one(int result, const std::string& what);
// The result of a command that changes a setting: `text`, or {"done": text}.
void report_done(Session& s, const char* text);

}  // namespace kqhal::tools
