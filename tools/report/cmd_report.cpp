// kqhal report: the unit report (unit_report.h), one HTML file a field
// engineer attaches to a ticket (report_html.h), or its data as JSON.
#include <string>

#include "tools/cli/cli_style.h"
#include "tools/cli/data_files.h"
#include "tools/cli/text_units.h"
#include "tools/commands.h"
#include "tools/report/report_html.h"
#include "tools/report/unit_report.h"

namespace kqhal::tools {
namespace {

// "5 disks, 3 NAND partitions, every part read" or "..., 1 part not read".
std::string contents_text(const nlohmann::json& d) {
  // A disk list that could not be read is an object holding its error, not an array, so it counts
  // as 0 here.
  const size_t disks = d["disks"].is_array() ? d["disks"].size() : 0;
  // The error object of an unreadable flash has no "partitions", which also gives 0.
  const size_t partitions = d["nand"].contains("partitions") ? d["nand"]["partitions"].size() : 0;
  // One unreadable disk is counted both as a disk, since its row stays in the list, and as a
  // fault.
  const size_t faults = d["faults"].size();
  return counted(disks, "disk") + ", " + counted(partitions, "NAND partition") + ", " +
         (faults ? counted(faults, "part") + " not read" : std::string("every part read"));
}

int report(Session& s, const std::string& file) {
  // Checked before anything is gathered. It also ensures that the text branch at the end has a
  // file to name.
  if (file.empty() && !s.json()) throw UsageError("report needs -o FILE (- for standard output), or --json for its data");
  UnitReport r = gather_unit_report(s);
  std::string written;
  if (!file.empty()) {
    DataOutput out(s, file);
    const std::string page = unit_report_html(r);
    out.write(page.data(), page.size());
    out.close();
    written = out.name();
  }
  // Unread parts are only notices: the page is already written by now, and the result stays 0.
  for (const nlohmann::json& f : r.data["faults"])
    s.notice("not read for the report: " + f["part"].get<std::string>() + ": " + f["error"].get<std::string>());
  if (s.json()) {
    // Added after the page was rendered, so only the JSON carries it; without -o the key is
    // absent.
    if (!written.empty()) r.data["file"] = written;
    s.print_json(r.data);
  } else {
    s.say("wrote the unit report into %s: %s\n", written.c_str(), contents_text(r.data).c_str());
  }
  return 0;
}

}  // namespace

void add_report_command(CLI::App& app, Choice* chosen) {
  // Parsing fills this string after this function has returned, so the option's target must
  // outlive it: the callback's copy of the shared pointer keeps it alive until the command runs.
  auto file = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "report", "the unit report, one HTML file for a ticket: versions, disks, NAND maps, bad and remapped blocks, "
                "ECC counters, \"sys.info\" (passwords masked), a captured board's capture");
  cmd->add_option("-o,--output", *file,
                  "the HTML file to write, - for standard output: one self-contained page (inline styles and "
                  "pictures, no script, nothing fetched); a part that cannot be read is shown as such, named on "
                  "standard error, and the report is still written (exit code 0)")
      ->type_name("FILE");
  describe(cmd, {"kqhal report -o unit.html", "kqhal --board /mnt/usb/unit-0042 report -o unit-0042.html",
                 "kqhal --json report"});
  on_run(cmd, chosen, [file](Session& s) { return report(s, *file); });
}

}  // namespace kqhal::tools
