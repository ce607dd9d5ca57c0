// kqhal exec stage|status|clear|confirm: the image staged for execution,
// kept in "sys.info".
#include <string>

#include "kqhal_system.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/nand/nand_partition.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/records/sysinfo_record.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {

void expect_one(int result, const std::string& what) {
  if (result != 1) throw ToolError(what + " failed (-v shows the library's log)");
}

void report_done(Session& s, const char* text) {
  if (s.json()) s.print_json({{"done", text}});
  else s.say("%s\n", text);
}

namespace {

// The exec fields from the record itself, as `sysinfo show` gives them.
int exec_status(Session& s) {
  SysInfoHeader header;
  SysInfoParam record;
  // Without a record the library's answers are stand-ins (the flag reads
  // as set): say that there is none, as `sysinfo show` does.
  if (!read_current_record(header, record)) return s.failed(kNoRecord);
  nlohmann::json view = exec_view(record, raw_start());
  view["abnormal_resets"] = record.AbnResetCnt;
  if (s.json()) {
    s.print_json(view);
    return 0;
  }
  s.say("exec %s, abnormal resets %u\n", exec_text(view).c_str(), record.AbnResetCnt);
  return 0;
}

int stage(Session& s, const std::string& text) {
  const uint64_t at = parse_number(text, "OFFSET");
  {
    // The image lies inside "raw": an offset at or past its end names no
    // byte of it, and an image begins at a page, as it was written.
    NandPartition raw("raw", false);
    if (at >= raw.geometry().Size)
      throw ToolError("OFFSET " + hex_text(at) + " lies outside " + raw.label() + ", which holds " +
                      hex_text(raw.geometry().Size) + " bytes");
    if (at % raw.geometry().PageSize != 0)
      throw UsageError("OFFSET " + hex_text(at) + ": an image begins at a page of " + raw.label() + ", a multiple of " +
                       std::to_string(raw.geometry().PageSize));
  }
  expect_one(kqhal_SetExecImageOffset(static_cast<uint32_t>(at)), "staging the image");
  report_done(s, "image staged");
  return 0;
}

}  // namespace

void add_exec_commands(CLI::App& app, Choice* chosen) {
  CLI::App* exec = app.add_subcommand("exec", "the image staged for execution (in \"sys.info\")");
  describe(exec, {"kqhal exec status"});
  auto offset = std::make_shared<std::string>();
  CLI::App* stage_cmd = exec->add_subcommand("stage", "stage the image at OFFSET inside \"raw\"");
  stage_cmd->add_option("OFFSET", *offset, "byte offset inside the \"raw\" partition, a multiple of its page size")
      ->required();
  describe(stage_cmd, {"kqhal exec stage 0x40000"});
  on_run(stage_cmd, chosen, [offset](Session& s) { return stage(s, *offset); });
  CLI::App* status = exec->add_subcommand(
      "status", "exec flag, the staged image's offset in \"raw\" and chip address, result, abnormal resets (from the "
                "record, as sysinfo show gives them)");
  describe(status, {"kqhal exec status", "kqhal --json exec status"});
  on_run(status, chosen, exec_status);
  CLI::App* clear = exec->add_subcommand("clear", "clear the exec flag");
  describe(clear, {"kqhal exec clear"});
  on_run(clear, chosen, [](Session& s) {
    if (kqhal_ClearExecFlag() != 1)
      throw ToolError("the exec flag was not cleared: no image is staged, or the flag is clear already");
    report_done(s, "exec flag cleared");
    return 0;
  });
  CLI::App* confirm = exec->add_subcommand("confirm", "record a healthy start (abnormal resets 0, result 3)");
  describe(confirm, {"kqhal exec confirm"});
  on_run(confirm, chosen, [](Session& s) {
    expect_one(kqhal_ConfirmExecProcess(), "confirming the start");
    report_done(s, "start confirmed");
    return 0;
  });
}

}  // namespace kqhal::tools
