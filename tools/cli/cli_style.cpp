/*
 * Builds the help footers and a roff manual page from one CLI11 command tree and a shared map of
 * examples. describe() and describe_tool() set a footer and store the examples under the App's
 * address; write_manual_page() walks the tree and looks them up there. The describing calls
 * therefore come first, on the same App objects that are printed later. Text taken from the tree
 * passes through roff(), while the fixed sections already carry their escapes.
 */
#include "tools/cli/cli_style.h"

#include <map>

namespace kqhal::tools {
namespace {

// Examples by command, for the help footers and the manual page.
std::map<const CLI::App*, std::vector<std::string>>& examples_of() {
  // Built on the first call, so it exists whenever a command is described. The keys are addresses:
  // a copy of an App would not find its examples.
  static std::map<const CLI::App*, std::vector<std::string>> all;
  return all;
}

constexpr const char* kGlobalReminder =
    "Global options, before or after the command: --board DIR, --json, --trace FILE, -v, --log-level N, -q "
    "(kqhal --help describes them).";

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  failure: the message, on standard error and as {\"error\": ...} under --json, says why\n"
    "  2  wrong command line: an unknown command or option, a missing or malformed value\n"
    "  130  stopped by Ctrl-C\n";

constexpr const char* kEnvironment =
    "Environment:\n"
    "  KQHAL_BOARD=DIR  run on the simulated board kept in DIR, as --board DIR does\n"
    "  NO_COLOR         when set (to anything), nand map draws its cells in letters, without colours, on a "
    "terminal too\n"
    "\n"
    "Progress and Ctrl-C:\n"
    "  A progress bar (bytes done, rate, time left) shows on standard error when it is a terminal and -q is not\n"
    "  given, for transfers of 16 MiB or more or that last a second. Ctrl-C stops a transfer between two pieces:\n"
    "  the command says what it had done, removes the partial output file, and exits with 130.\n";

std::string examples_text(const std::vector<std::string>& examples) {
  std::string text = "Examples:\n";
  for (const std::string& e : examples) text += "  " + e + "\n";
  return text;
}

// Text for roff: backslashes escaped, a leading dot or quote kept literal,
// hyphens as minus signs (so that option names can be copied and searched).
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // Checked on the output, which starts with a dot or quote exactly when the text did, since the
  // escapes start with a backslash. ".bbt" becomes "\&.bbt", which roff prints as text instead of
  // running it as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string option_names(const CLI::Option* opt) {
  // An option that has both a positional name and dashed names is listed by its dashed names
  // below.
  if (opt->get_positional() && !opt->nonpositional()) return "\\fI" + roff(opt->get_name(true)) + "\\fR";
  std::string names;
  for (const std::string& n : opt->get_snames()) names += (names.empty() ? "" : ", ") + std::string("\\fB\\-") + roff(n) + "\\fR";
  for (const std::string& n : opt->get_lnames()) names += (names.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + roff(n) + "\\fR";
  // A type size of 0 marks a flag, which takes no value to show. An option -o,--output of type
  // FILE comes out as "-o, --output FILE", the names bold and the type italic.
  if (opt->get_type_size() != 0 && !opt->get_type_name().empty()) names += " \\fI" + roff(opt->get_type_name()) + "\\fR";
  return names;
}

void write_options(const CLI::App& command, FILE* out) {
  for (const CLI::Option* opt : command.get_options()) {
    // CLI11 hides an option whose group is empty from the help, and the manual leaves it out too.
    if (opt == command.get_help_ptr() || opt->get_group().empty()) continue;
    if (opt->get_name() == "--version") continue;
    // .TP takes the next line as the tag and what follows as its indented text, so the names must
    // stay on a line of their own.
    fprintf(out, ".TP\n%s\n%s\n", option_names(opt).c_str(), roff(opt->get_description()).c_str());
  }
}

void write_command(const CLI::App& command, FILE* out) {
  // An empty group hides a command. Returning here, before the recursion, hides its subcommands as
  // well.
  if (command.get_group().empty()) return;
  // The filter that accepts everything matters: without a filter, CLI11 returns the subcommands
  // parsed from the command line, not those defined.
  const auto subcommands = command.get_subcommands([](const CLI::App*) { return true; });
  fprintf(out, ".SS \"%s\"\n%s\n", roff(command_path(&command)).c_str(), roff(command.get_description()).c_str());
  if (!command.get_options().empty()) write_options(command, out);
  // find() rather than [], so that a command without examples gets no heading and no empty entry
  // in the map.
  auto it = examples_of().find(&command);
  if (it != examples_of().end()) {
    fprintf(out, ".PP\nExamples:\n.RS\n.nf\n");
    for (const std::string& e : it->second) fprintf(out, "%s\n", roff(e).c_str());
    fprintf(out, ".fi\n.RE\n");
  }
  // Parents come before their children. The sections are not nested, which is why each heading
  // carries the full command path.
  for (const CLI::App* sub : subcommands) write_command(*sub, out);
}

}  // namespace

void describe(CLI::App* command, std::vector<std::string> examples) {
  // The footer must be built before the next line moves the examples away.
  command->footer(examples_text(examples) + "\n" + kGlobalReminder);
  examples_of()[command] = std::move(examples);
}

void describe_tool(CLI::App& app) {
  std::vector<std::string> examples = {"kqhal sim init /tmp/board", "kqhal --board /tmp/board disks",
                                       "kqhal --board /tmp/board nand map raw",
                                       "kqhal --board /tmp/board --json sysinfo show"};
  app.footer(examples_text(examples) + "\n" + kExitCodes + "\n" + kEnvironment);
  // Stored under the root App, where write_manual_page() finds them for its EXAMPLES section.
  examples_of()[&app] = std::move(examples);
}

std::string command_path(const CLI::App* command) {
  std::string path;
  // Walks from the command up to the root, putting each name in front: "dump", "nand dump", "kqhal
  // nand dump". A null command gives an empty string.
  for (const CLI::App* c = command; c; c = c->get_parent()) path = c->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

void write_manual_page(const CLI::App& app, const std::string& version, FILE* out) {
  fprintf(out, ".TH KQHAL 1 \"\" \"kqhal %s\" \"User Commands\"\n", roff(version).c_str());
  fprintf(out, ".SH NAME\nkqhal \\- %s\n", roff(app.get_description()).c_str());
  fprintf(out, ".SH SYNOPSIS\n.B kqhal\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n");
  // This text and the fixed sections below are format strings with roff escapes written by hand: a
  // percent sign would have to be doubled, and a hyphen meant to be copied written as \\-.
  fprintf(out,
          ".SH DESCRIPTION\n"
          "kqhal runs the recorder board's library from the command line: the storage devices and their "
          "sectors, the NAND partitions with their bad blocks, the bad\\-block manager's remap table, the "
          "\"sys.info\" record, the loadable drivers. It runs on the real board, or with \\fB\\-\\-board\\fR on a "
          "simulated board kept in a directory. Results go to standard output, one JSON document with "
          "\\fB\\-\\-json\\fR; status lines go to standard error when the data goes to standard output "
          "(\\fB\\-o \\-\\fR); errors always go to standard error as lines beginning \"kqhal:\".\n");
  fprintf(out, ".SH GLOBAL OPTIONS\nThey may stand before or after the command.\n");
  // The root's options are written here, and write_command() is called just for its subcommands,
  // so they are not listed twice.
  write_options(app, out);
  fprintf(out, ".SH COMMANDS\n");
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) write_command(*sub, out);
  // This section and the next two restate kExitCodes and kEnvironment in roff markup. A change to
  // the wording there has to be made here as well.
  fprintf(out, ".SH EXIT STATUS\n.TP\n0\nsuccess\n.TP\n1\nfailure: the message, on standard error and as "
               "{\"error\": ...} under \\fB\\-\\-json\\fR, says why\n.TP\n2\nwrong command line: an unknown command "
               "or option, a missing or malformed value\n.TP\n130\nstopped by Ctrl\\-C\n");
  fprintf(out, ".SH ENVIRONMENT\n.TP\n.B KQHAL_BOARD\nrun on the simulated board kept in that directory, as "
               "\\fB\\-\\-board\\fR does\n.TP\n.B NO_COLOR\nwhen set (to anything), \\fBnand map\\fR draws its "
               "cells in letters, without colours, on a terminal too\n");
  fprintf(out, ".SH PROGRESS AND INTERRUPTION\nA progress bar (bytes done, rate, time left) shows on standard error "
               "when it is a terminal and \\fB\\-q\\fR is not given, for transfers of 16 MiB or more or that last a "
               "second. Ctrl\\-C stops a transfer between two pieces: the command says what it had done, removes the "
               "partial output file, and exits with 130.\n");
  fprintf(out, ".SH EXAMPLES\n.nf\n");
  // [] yields an empty list if describe_tool() was not called for this App, leaving the section
  // without lines.
  for (const std::string& e : examples_of()[&app]) fprintf(out, "%s\n", roff(e).c_str());
  fprintf(out, ".fi\n.SH SEE ALSO\n.BR nanddump (8),\n.BR nandwrite (8),\n.BR flash_erase (8),\n.BR mtdinfo (8),\n"
               ".BR fw_printenv (8),\n.BR lsblk (8)\n");
}

}  // namespace kqhal::tools
