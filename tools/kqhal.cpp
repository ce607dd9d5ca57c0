// kqhal: the recorder board's command-line tool over the library's C API.
// Runs on the real board, or with --board DIR (or KQHAL_BOARD) on a
// simulated board kept in DIR. Exit codes: 0 success, 1 failure, 2 usage.
//
// Global options may stand before or after the command (CLI11's
// fallthrough hands an option a command does not know to the command
// above it). Every error is one line beginning "kqhal:" that names what
// was wrong (the unknown command or option, the failing block or sector)
// and the system's reason; under --json it is also the one JSON document
// the command prints, {"error": ...}, with the same exit code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>

#include "tools/cli/cli_style.h"
#include "tools/cli/interrupt.h"
#include "tools/commands.h"

namespace kqhal::tools {

void on_run(CLI::App* command, Choice* chosen, Action action, bool own_board) {
  command->callback([chosen, action = std::move(action), own_board] { *chosen = Choice{action, own_board}; });
}

namespace {

constexpr const char* kVersion = KQHAL_PACKAGE_VERSION;

// --json anywhere on the command line (before a "--"): a command line the
// parser refuses is still answered in JSON.
bool wants_json(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) return false;
    if (strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// The deepest command the parser entered.
const CLI::App* deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->parsed()) {
        at = sub;
        deeper = true;
        break;
      }
    }
  }
  return at;
}

// "info, read, write or erase": the commands under `command`.
std::string command_list(const CLI::App* command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command->get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); }))
    names.push_back(sub->get_name());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

// The words of the command (without "kqhal"), for messages: "disk read".
std::string words_of(const CLI::App* command) {
  const std::string path = command_path(command);
  const size_t space = path.find(' ');
  return space == std::string::npos ? "" : path.substr(space + 1);
}

// What was wrong with a command line the parser refused, in one line.
std::string parse_message(CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* at = deepest(app);
  const std::string where = words_of(at);
  std::string help = " (" + command_path(at) + " --help)";
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    std::vector<std::string> extras = app.remaining();
    if (extras.empty()) extras = at->remaining();
    const std::string word = extras.empty() ? "" : extras.front();
    if (!word.empty() && word[0] == '-')
      return "unknown option \"" + word + "\"" + (where.empty() ? "" : " of \"" + where + "\"") + help;
    if (!at->get_subcommands([](const CLI::App*) { return true; }).empty())
      return "unknown command \"" + (where.empty() ? word : where + " " + word) + "\" (" + command_path(at) +
             " has " + command_list(at) + ")";
    return "unexpected argument \"" + word + "\" of \"" + where + "\"" + help;
  }
  return (where.empty() ? "" : where + ": ") + e.what() + help;
}

int usage_failure(const std::string& message, bool json) {
  report_failure(message, json);
  return kExitUsage;
}

int run(int argc, char** argv) {
  const bool json = wants_json(argc, argv);
  CLI::App app{"storage, NAND, sys.info and board controls of the recorder board", "kqhal"};
  app.fallthrough();
  app.set_version_flag("--version", std::string("kqhal ") + kVersion, "the package's version");
  Options options;
  if (const char* dir = getenv("KQHAL_BOARD")) options.board_dir = dir;
  app.add_option("--board", options.board_dir, "run on the simulated board kept in DIR (default: $KQHAL_BOARD)")
      ->type_name("DIR");
  app.add_flag("--json", options.json, "print the result as one JSON document, errors as {\"error\": ...}");
  app.add_option("--trace", options.trace, "record every request the library makes of the kernel in FILE")
      ->type_name("FILE");
  app.add_flag("-v,--verbose", options.verbose, "show the library's log lines (NORM, CHECK, ERR) on standard error");
  // A text, checked below: a wrong value is the tool's own message, not
  // the parser's, and is not blamed on the command it stands after.
  std::string log_level;
  app.add_option("--log-level", log_level,
                 "with the log lines, the library's threshold N: 0 DEBUG, 1 INFO, 2 WARN, 3 NORM, 4 CHECK, 5 ERR, "
                 "6 none")
      ->type_name("N");
  app.add_flag("-q,--quiet", options.quiet, "print nothing but errors");
  bool manual = false;
  app.add_flag("--manual", manual, "write the manual page kqhal(1)")->group("");
  Choice chosen;
  add_sim_commands(app, &chosen);
  add_disk_commands(app, &chosen);
  add_nand_commands(app, &chosen);
  add_bbm_commands(app, &chosen);
  add_sysinfo_commands(app, &chosen);
  add_exec_commands(app, &chosen);
  add_emrg_commands(app, &chosen);
  add_platform_commands(app, &chosen);
  add_report_command(app, &chosen);
  add_demo_command(app, &chosen);
  describe_tool(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    // Under --json the version is the one document too.
    if (!json) return app.exit(e);
    printf("%s\n", nlohmann::json{{"version", kVersion}}.dump(2).c_str());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return usage_failure(parse_message(app, e), json);
  }
  if (app.count("--log-level")) {
    char* end = nullptr;
    const long level = strtol(log_level.c_str(), &end, 10);
    if (log_level.empty() || *end != '\0' || level < 0 || level > 6)
      return usage_failure("--log-level: 0 (DEBUG) to 5 (ERR), or 6 for none, not \"" + log_level + "\"", json);
    options.log_level = static_cast<int>(level);
  }
  if (manual) {
    write_manual_page(app, kVersion, stdout);
    return kExitOk;
  }
  if (!chosen.action) {
    const CLI::App* at = deepest(app);
    const std::string where = words_of(at);
    return usage_failure((where.empty() ? "" : where + ": ") + "a command is required: " + command_list(at) + " (" +
                             command_path(at) + " --help)",
                         json);
  }
  if (chosen.own_board) options.board_dir.clear();
  // Failures are reported through the session, whose result channel is
  // the real standard output (or standard error once data went there).
  Session session(options);
  catch_interrupts();
  try {
    session.start();
    const int rc = chosen.action(session);
    session.finish();
    return rc;
  } catch (const UsageError& e) {
    session.failed(e.what());
    return kExitUsage;
  } catch (const Interrupted& e) {
    session.failed(e.what(), e.details());
    return kExitInterrupted;
  } catch (const ToolError& e) {
    return session.failed(e.what(), e.details());
  } catch (const std::exception& e) {
    return session.failed(e.what());
  }
}

}  // namespace
}  // namespace kqhal::tools

int main(int argc, char** argv) { return kqhal::tools::run(argc, argv); }
