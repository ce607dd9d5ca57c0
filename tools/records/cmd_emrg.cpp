// kqhal emrg show|set-*: the emergency system's settings kept in
// "sys.info". As fw_setenv changes only the variables it names, each
// set-* command changes only the fields it is given: it starts from the
// settings as the library gives them now (what `emrg show` shows: stored
// values, or the built-in defaults where none are stored) and stores them
// back with the named fields replaced. Passwords come from standard input,
// never from the command line, and are never printed.
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <optional>
#include <string>

#include "kqhal_system.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/records/sysinfo_record.h"

namespace kqhal::tools {
namespace {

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

std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

struct EmrgArgs {
  std::string flag, resets, desc;
  std::optional<std::string> apn, user, host, port;
  bool password_stdin = false;
};

int show(Session& s) {
  EmrgNetParam net{};
  EmrgFtpParam ftp{};
  uint8_t flag = 0;
  char desc[256] = {};
  SysInfoHeader header;
  SysInfoParam record;
  if (!read_current_record(header, record)) return s.failed(kNoRecord);
  const bool ok = kqhal_GetEmrgSysNetParam(&net) == 1 && kqhal_GetEmrgSysFtpParam(&ftp) == 1 &&
                  kqhal_GetEmrgSysFlag(&flag) == 1 && kqhal_GetEmrgSysDescFile(desc, sizeof desc - 1) == 1;
  if (!ok) throw ToolError("cannot read the emergency settings from \"sys.info\" (-v shows the library's log)");
  nlohmann::json j{{"flag", flag},
                   {"desc_file", field_text(desc, sizeof desc)},
                   {"net", {{"apn", field_text(net.Apn, sizeof net.Apn)},
                            {"user", field_text(net.User, sizeof net.User)},
                            {"password", masked_password(net.Pwd, sizeof net.Pwd)}}},
                   {"ftp", {{"host", field_text(ftp.Addr, sizeof ftp.Addr)}, {"port", ftp.Port},
                            {"user", field_text(ftp.User, sizeof ftp.User)},
                            {"password", masked_password(ftp.Pwd, sizeof ftp.Pwd)}}}};
  if (s.json()) {
    s.print_json(j);
    return 0;
  }
  s.say("flag %u, descriptor \"%s\"\n", flag, j["desc_file"].get<std::string>().c_str());
  s.say("net: apn \"%s\", user \"%s\", password \"%s\"\n", j["net"]["apn"].get<std::string>().c_str(),
        j["net"]["user"].get<std::string>().c_str(), j["net"]["password"].get<std::string>().c_str());
  s.say("ftp: %s port %d, user \"%s\", password \"%s\"\n", j["ftp"]["host"].get<std::string>().c_str(), ftp.Port,
        j["ftp"]["user"].get<std::string>().c_str(), j["ftp"]["password"].get<std::string>().c_str());
  return 0;
}

int set_net(Session& s, const EmrgArgs& a) {
  if (!a.apn && !a.user && !a.password_stdin) throw UsageError("set-net: nothing to change: give --apn, --user or --password-stdin");
  EmrgNetParam p{};
  expect_one(kqhal_GetEmrgSysNetParam(&p), "reading the network settings");
  if (a.apn) put_text(p.Apn, sizeof p.Apn, *a.apn, "--apn");
  if (a.user) put_text(p.User, sizeof p.User, *a.user, "--user");
  if (a.password_stdin) put_text(p.Pwd, sizeof p.Pwd, password_from_stdin(), "the password");
  expect_one(kqhal_SetEmrgSysNetParam(&p), "storing the network settings");
  report_done(s, "network settings stored");
  return 0;
}

// The stored FTP host as the getter cannot give it back: a host of 128
// characters or more (the record holds 255, the getter's block 127).
bool stored_host_too_long() {
  SysInfoHeader header;
  SysInfoParam record;
  return read_current_record(header, record) && strnlen(record.FtpAddr, sizeof record.FtpAddr) >= sizeof(EmrgFtpParam::Addr);
}

int set_ftp(Session& s, const EmrgArgs& a) {
  if (!a.host && !a.port && !a.user && !a.password_stdin)
    throw UsageError("set-ftp: nothing to change: give --host, --port, --user or --password-stdin");
  EmrgFtpParam p{};
  expect_one(kqhal_GetEmrgSysFtpParam(&p), "reading the FTP settings");
  if (!a.host && stored_host_too_long())
    throw ToolError("the stored FTP host is longer than the library gives back (127 characters): give --host as well");
  if (a.host) put_text(p.Addr, sizeof p.Addr, *a.host, "--host");
  if (a.port) {
    const uint64_t port = parse_number(*a.port, "--port");
    if (port > 65535) throw UsageError("--port: 0 to 65535");
    p.Port = static_cast<int32_t>(port);
  }
  // The record keeps 32 bytes of user and of password.
  if (a.user) put_text(p.User, 32, *a.user, "--user");
  if (a.password_stdin) put_text(p.Pwd, sizeof p.Pwd, password_from_stdin(), "the password");
  expect_one(kqhal_SetEmrgSysFtpParam(&p), "storing the FTP settings");
  report_done(s, "FTP settings stored");
  return 0;
}

// A value 0-255 for a one-byte field.
int byte_value(const std::string& text, const char* what) {
  const uint64_t v = parse_number(text, what);
  if (v > 255) throw UsageError(std::string(what) + ": 0 to 255");
  return static_cast<int>(v);
}

}  // namespace

void add_emrg_commands(CLI::App& app, Choice* chosen) {
  CLI::App* emrg = app.add_subcommand("emrg", "the emergency system's settings (in \"sys.info\")");
  describe(emrg, {"kqhal emrg show"});
  auto a = std::make_shared<EmrgArgs>();
  CLI::App* show_cmd = emrg->add_subcommand("show", "flag, descriptor, network and FTP settings (passwords masked)");
  describe(show_cmd, {"kqhal emrg show", "kqhal --json emrg show"});
  on_run(show_cmd, chosen, show);

  CLI::App* flag = emrg->add_subcommand("set-flag", "store the emergency flag (0-255)");
  flag->add_option("VALUE", a->flag, "the flag, 0 to 255")->required();
  describe(flag, {"kqhal emrg set-flag 1"});
  on_run(flag, chosen, [a](Session& s) {
    expect_one(kqhal_SetEmrgSysFlag(byte_value(a->flag, "VALUE")), "storing the flag");
    report_done(s, "flag stored");
    return 0;
  });
  CLI::App* resets = emrg->add_subcommand("set-resets", "store the abnormal-reset count (0-255)");
  resets->add_option("COUNT", a->resets, "the count, 0 to 255")->required();
  describe(resets, {"kqhal emrg set-resets 0"});
  on_run(resets, chosen, [a](Session& s) {
    expect_one(kqhal_SetEmrgSysAbnResetCnt(byte_value(a->resets, "COUNT")), "storing the count");
    report_done(s, "count stored");
    return 0;
  });
  CLI::App* desc = emrg->add_subcommand("set-desc", "store the update descriptor's path");
  desc->add_option("PATH", a->desc, "the path, at most 255 characters")->required();
  describe(desc, {"kqhal emrg set-desc /mnt/usb/update.desc"});
  on_run(desc, chosen, [a](Session& s) {
    if (a->desc.size() > 255) throw UsageError("PATH: at most 255 characters");
    expect_one(kqhal_SetEmrgSysDescFile(a->desc.c_str()), "storing the descriptor");
    report_done(s, "descriptor stored");
    return 0;
  });
  CLI::App* net = emrg->add_subcommand("set-net", "change the network settings given; the others are kept");
  net->add_option("--apn", a->apn, "the APN, at most 63 characters")->type_name("APN");
  net->add_option("--user", a->user, "the user, at most 63 characters")->type_name("USER");
  net->add_flag("--password-stdin", a->password_stdin, "read the password from standard input's first line");
  describe(net, {"kqhal emrg set-net --apn internet.example", "echo \"$PW\" | kqhal emrg set-net --user bob --password-stdin"});
  on_run(net, chosen, [a](Session& s) { return set_net(s, *a); });
  CLI::App* ftp = emrg->add_subcommand("set-ftp", "change the FTP settings given; the others are kept");
  ftp->add_option("--host", a->host, "the server's host name or address, at most 127 characters")->type_name("HOST");
  ftp->add_option("--port", a->port, "the server's port, 0 to 65535")->type_name("PORT");
  ftp->add_option("--user", a->user, "the user, at most 31 characters")->type_name("USER");
  ftp->add_flag("--password-stdin", a->password_stdin, "read the password (at most 31 characters) from standard input's first line");
  describe(ftp, {"kqhal emrg set-ftp --port 2121",
                 "echo \"$FTP_PASSWORD\" | kqhal emrg set-ftp --host ftp.example.com --user field --password-stdin"});
  on_run(ftp, chosen, [a](Session& s) { return set_ftp(s, *a); });
}

}  // namespace kqhal::tools
