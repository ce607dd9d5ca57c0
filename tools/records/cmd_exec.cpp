// kqhal exec stage|status|clear|confirm: the image staged for execution,
// kept in "sys.info".
#include <string>

#include "kqhal_system.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/nand/nand_partition.h"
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

int exec_status(Session& s) {
  SysInfoHeader header;
  SysInfoParam record;
  // Without a record the library's answers are stand-ins (the flag reads
  // as set): say that there is none, as `sysinfo show` does.
  if (!read_current_record(header, record)) return s.failed(kNoRecord);
  uint32_t offset = 0, result = 0;
  const bool staged = kqhal_GetExecImageOffset(&offset) == 1;
  const bool has_result = kqhal_GetExecRst(&result) == 1;
  uint8_t resets = 0;
  const bool has_resets = kqhal_GetEmrgSysAbnResetCnt(&resets) == 1;
  const int flag = record.ExecFlag;
  if (s.json()) {
    s.print_json({{"flag", flag},
                   {"code_info_type", record.CodeInfoType},
                   {"staged", staged},
                   {"offset", staged ? nlohmann::json(offset) : nullptr},
                   {"address", record.Addr},
                   {"result", has_result ? nlohmann::json(result) : nullptr},
                   {"abnormal_resets", has_resets ? nlohmann::json(resets) : nullptr}});
    return 0;
  }
  const std::string image = staged ? "image staged at offset " + hex_text(offset, 8) + " of \"raw\"" : "no image staged";
  s.say("exec flag %d, %s, result %s, abnormal resets %s\n", flag, image.c_str(),
        has_result ? std::to_string(result).c_str() : "none yet", has_resets ? std::to_string(resets).c_str() : "unknown");
  return 0;
}

int stage(Session& s, const std::string& text) {
  const uint64_t at = parse_number(text, "OFFSET");
  {
    // The image lies inside "raw": an offset at or past its end names no
    // byte of it.
    NandPartition raw("raw", false);
    if (at >= raw.geometry().Size)
      throw ToolError("OFFSET " + hex_text(at) + " lies outside " + raw.label() + ", which holds " +
                      hex_text(raw.geometry().Size) + " bytes");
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
  stage_cmd->add_option("OFFSET", *offset, "byte offset inside the \"raw\" partition")->required();
  describe(stage_cmd, {"kqhal exec stage 0x40000"});
  on_run(stage_cmd, chosen, [offset](Session& s) { return stage(s, *offset); });
  CLI::App* status = exec->add_subcommand("status", "exec flag, staged offset, result, abnormal resets");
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
