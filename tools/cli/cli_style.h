// One command-line style for every kqhal command: each command's help ends
// with examples and a reminder of the global options (which may stand
// before or after the command), the tool's help lists the exit codes, and
// the manual page kqhal(1) is written from the same command tree, so help
// and manual never disagree.
#pragma once

#include <stdio.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kqhal::tools {

// The exit codes: success, a failure the message explains, a wrong command
// line.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Gives `command` its examples (command lines, shown as given); its help
// ends with them and with the global options' reminder.
void describe(CLI::App* command, std::vector<std::string> examples);

// The tool's own help footer: exit codes, environment, examples.
void describe_tool(CLI::App& app);

// "kqhal nand dump": the command's words from the tool's name down.
std::string command_path(const CLI::App* command);

// Writes the manual page kqhal(1) (roff, man macros) for the tree `app`.
void write_manual_page(const CLI::App& app, const std::string& version, FILE* out);

}  // namespace kqhal::tools
