// kqhal exec stage|status|clear|confirm and kqhal emrg: the exec image and
// the emergency system's settings kept in "sys.info".
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "kqhal_system.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

// Fails with `what` unless a library call reported success (1).
void expect_one(int result, const std::string& what) {
  if (result != 1) throw ToolError(what + " failed");
}

void done(Session& s, const char* text) {
  if (s.json()) s.print_json({{"done", text}});
  else fprintf(s.out(), "%s\n", text);
}

int exec_status(Session& s) {
  uint32_t offset = 0, result = 0;
  bool staged = kqhal_GetExecImageOffset(&offset) == 1;
  bool has_result = kqhal_GetExecRst(&result) == 1;
  int flag = kqhal_IsHasExecFlag();
  uint8_t resets = 0;
  bool has_resets = kqhal_GetEmrgSysAbnResetCnt(&resets) == 1;
  nlohmann::json j{{"flag", flag}, {"staged", staged}, {"offset", offset}, {"result", has_result ? nlohmann::json(result) : nullptr},
                   {"abnormal_resets", has_resets ? nlohmann::json(resets) : nullptr}};
  if (s.json()) {
    s.print_json(j);
  } else {
    fprintf(s.out(), "exec flag %d, %s", flag, staged ? "image staged at offset " : "no image staged");
    if (staged) fprintf(s.out(), "0x%08x", offset);
    fprintf(s.out(), ", result %s, abnormal resets %s\n", has_result ? std::to_string(result).c_str() : "none",
            has_resets ? std::to_string(resets).c_str() : "unknown");
  }
  return 0;
}

// Copies `text` into a fixed field, refusing what would not fit with its
// terminator.
void put_text(char* field, size_t size, const std::string& text, const char* what) {
  if (text.size() >= size) throw UsageError(std::string(what) + ": at most " + std::to_string(size - 1) + " characters");
  memset(field, 0, size);
  memcpy(field, text.data(), text.size());
}

// A password from the first line of standard input, so that it never
// stands on a command line (where ps and shell histories show it).
std::string password_from_stdin() {
  std::string line;
  if (!std::getline(std::cin, line)) throw UsageError("--password-stdin: nothing on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct EmrgArgs {
  std::string flag, resets, desc, apn, user, host, port;
  bool password_stdin = false;
};

int emrg_show(Session& s) {
  EmrgNetParam net{};
  EmrgFtpParam ftp{};
  uint8_t flag = 0;
  char desc[256] = {};
  bool ok = kqhal_GetEmrgSysNetParam(&net) == 1 && kqhal_GetEmrgSysFtpParam(&ftp) == 1 &&
            kqhal_GetEmrgSysFlag(&flag) == 1 && kqhal_GetEmrgSysDescFile(desc, sizeof desc - 1) == 1;
  if (!ok) throw ToolError("cannot read the emergency settings from \"sys.info\"");
  auto mask = [](const char* p, size_t n) { return std::string(strnlen(p, n) ? "********" : ""); };
  nlohmann::json j{{"flag", flag},
                   {"desc_file", std::string(desc, strnlen(desc, sizeof desc))},
                   {"net", {{"apn", std::string(net.Apn, strnlen(net.Apn, sizeof net.Apn))},
                            {"user", std::string(net.User, strnlen(net.User, sizeof net.User))},
                            {"password", mask(net.Pwd, sizeof net.Pwd)}}},
                   {"ftp", {{"host", std::string(ftp.Addr, strnlen(ftp.Addr, sizeof ftp.Addr))}, {"port", ftp.Port},
                            {"user", std::string(ftp.User, strnlen(ftp.User, sizeof ftp.User))},
                            {"password", mask(ftp.Pwd, sizeof ftp.Pwd)}}}};
  if (s.json()) {
    s.print_json(j);
    return 0;
  }
  fprintf(s.out(), "flag %u, descriptor \"%s\"\n", flag, j["desc_file"].get<std::string>().c_str());
  fprintf(s.out(), "net: apn \"%s\", user \"%s\", password \"%s\"\n", j["net"]["apn"].get<std::string>().c_str(),
          j["net"]["user"].get<std::string>().c_str(), j["net"]["password"].get<std::string>().c_str());
  fprintf(s.out(), "ftp: %s port %d, user \"%s\", password \"%s\"\n", j["ftp"]["host"].get<std::string>().c_str(),
          ftp.Port, j["ftp"]["user"].get<std::string>().c_str(), j["ftp"]["password"].get<std::string>().c_str());
  return 0;
}

}  // namespace

void add_exec_commands(CLI::App& app, Choice* chosen) {
  CLI::App* exec = app.add_subcommand("exec", "the image staged for execution");
  exec->require_subcommand(1);
  auto offset = std::make_shared<std::string>();
  CLI::App* stage = exec->add_subcommand("stage", "stage the image at OFFSET inside \"raw\"");
  stage->add_option("OFFSET", *offset, "byte offset inside the \"raw\" partition")->required();
  on_run(stage, chosen, [offset](Session& s) {
    uint64_t at = parse_number(*offset, "OFFSET");
    if (at > 0xFFFFFFFFu) throw UsageError("OFFSET: at most 0xffffffff");
    expect_one(kqhal_SetExecImageOffset(static_cast<uint32_t>(at)), "staging the image");
    done(s, "image staged");
    return 0;
  });
  on_run(exec->add_subcommand("status", "exec flag, staged offset, result, abnormal resets"), chosen, exec_status);
  on_run(exec->add_subcommand("clear", "clear the exec flag"), chosen, [](Session& s) {
    expect_one(kqhal_ClearExecFlag(), "clearing the exec flag (nothing staged?)");
    done(s, "exec flag cleared");
    return 0;
  });
  on_run(exec->add_subcommand("confirm", "record a healthy start (resets 0, result 3)"), chosen, [](Session& s) {
    expect_one(kqhal_ConfirmExecProcess(), "confirming the start");
    done(s, "start confirmed");
    return 0;
  });

  CLI::App* emrg = app.add_subcommand("emrg", "the emergency system's settings");
  emrg->require_subcommand(1);
  auto a = std::make_shared<EmrgArgs>();
  on_run(emrg->add_subcommand("show", "flag, descriptor, network and FTP settings (passwords masked)"), chosen,
         emrg_show);
  CLI::App* flag = emrg->add_subcommand("set-flag", "store the emergency flag (0-255)");
  flag->add_option("VALUE", a->flag)->required();
  on_run(flag, chosen, [a](Session& s) {
    uint64_t v = parse_number(a->flag, "VALUE");
    if (v > 255) throw UsageError("VALUE: 0 to 255");
    expect_one(kqhal_SetEmrgSysFlag(static_cast<int>(v)), "storing the flag");
    done(s, "flag stored");
    return 0;
  });
  CLI::App* resets = emrg->add_subcommand("set-resets", "store the abnormal-reset count (0-255)");
  resets->add_option("COUNT", a->resets)->required();
  on_run(resets, chosen, [a](Session& s) {
    uint64_t v = parse_number(a->resets, "COUNT");
    if (v > 255) throw UsageError("COUNT: 0 to 255");
    expect_one(kqhal_SetEmrgSysAbnResetCnt(static_cast<int>(v)), "storing the count");
    done(s, "count stored");
    return 0;
  });
  CLI::App* desc = emrg->add_subcommand("set-desc", "store the update descriptor's path");
  desc->add_option("PATH", a->desc)->required();
  on_run(desc, chosen, [a](Session& s) {
    if (a->desc.size() > 255) throw UsageError("PATH: at most 255 characters");
    expect_one(kqhal_SetEmrgSysDescFile(a->desc.c_str()), "storing the descriptor");
    done(s, "descriptor stored");
    return 0;
  });
  CLI::App* net = emrg->add_subcommand("set-net", "store APN, user and (from standard input) password");
  net->add_option("--apn", a->apn)->required();
  net->add_option("--user", a->user);
  net->add_flag("--password-stdin", a->password_stdin, "read the password from standard input's first line");
  on_run(net, chosen, [a](Session& s) {
    EmrgNetParam p{};
    put_text(p.Apn, sizeof p.Apn, a->apn, "--apn");
    put_text(p.User, sizeof p.User, a->user, "--user");
    if (a->password_stdin) put_text(p.Pwd, sizeof p.Pwd, password_from_stdin(), "the password");
    expect_one(kqhal_SetEmrgSysNetParam(&p), "storing the network settings");
    done(s, "network settings stored");
    return 0;
  });
  CLI::App* ftp = emrg->add_subcommand("set-ftp", "store FTP host, port, user and (from standard input) password");
  ftp->add_option("--host", a->host)->required();
  ftp->add_option("--port", a->port)->required();
  ftp->add_option("--user", a->user);
  ftp->add_flag("--password-stdin", a->password_stdin, "read the password from standard input's first line");
  on_run(ftp, chosen, [a](Session& s) {
    EmrgFtpParam p{};
    put_text(p.Addr, sizeof p.Addr, a->host, "--host");
    uint64_t port = parse_number(a->port, "--port");
    if (port > 65535) throw UsageError("--port: 0 to 65535");
    p.Port = static_cast<int32_t>(port);
    put_text(p.User, 32, a->user, "--user");
    if (a->password_stdin) put_text(p.Pwd, sizeof p.Pwd, password_from_stdin(), "the password");
    expect_one(kqhal_SetEmrgSysFtpParam(&p), "storing the FTP settings");
    done(s, "FTP settings stored");
    return 0;
  });
}

}  // namespace kqhal::tools
