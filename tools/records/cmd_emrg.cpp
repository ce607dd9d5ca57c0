// kqhal emrg show|set-*: the emergency system's settings kept in
// "sys.info". As fw_setenv changes only the variables it names, each
// set-* command changes only the fields it is given: it starts from the
// fields the record holds (what `emrg show` and `sysinfo show` show) and
// stores them back with the named fields replaced. It does not start from
// the library's getters: where the record holds no APN or no FTP host they
// give built-in defaults in place of every field of the block, and those
// stored back would replace the user and password the record keeps.
// Passwords come from standard input, never from the command line, and are
// never printed.
#include <stdio.h>
#include <string.h>

#include <algorithm>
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

// Copies a record field into a getter's block of `size` bytes (the block
// may be smaller than the record's field: the FTP host).
void copy_field(char* block, size_t size, const char* field, size_t field_size) {
  memset(block, 0, size);
  memcpy(block, field, std::min(size - 1, strnlen(field, field_size)));
}

// The current record's payload; all fields empty when there is none (the
// library then starts a new record, holding only what is stored now).
SysInfoParam current_record_or_empty() {
  SysInfoHeader header;
  SysInfoParam record;
  if (!read_current_record(header, record)) memset(&record, 0, sizeof record);
  return record;
}

// " (no host stored: the library gives host "", port 7990, ...)" for a
// block whose getter gives its defaults, from its "library_gives".
std::string defaults_note(const nlohmann::json& block, const char* missing) {
  if (!block.is_object() || !block.contains("library_gives")) return "";
  std::string given;
  const nlohmann::json& gives = block["library_gives"];
  for (const char* name : {"apn", "host", "port", "user", "password"}) {
    if (!gives.contains(name)) continue;
    const nlohmann::json& value = gives[name];
    given += (given.empty() ? "" : ", ") + std::string(name) + " " +
             (value.is_string() ? "\"" + value.get<std::string>() + "\"" : value.dump());
  }
  return std::string(" (no ") + missing + " stored: the library gives " + given + ")";
}

// emrg show: the record's emergency fields, with the getters' defaults
// where it holds none.
int show(Session& s) {
  SysInfoHeader header;
  SysInfoParam record;
  if (!read_current_record(header, record)) return s.failed(kNoRecord);
  // The record's fields, as `sysinfo show` shows them.
  nlohmann::json j = param_json(record)["emergency"];
  // What the library's getters give applications where the record holds
  // no descriptor, no APN or no FTP host: their built-in defaults (for the
  // APN and the FTP host, in place of every field of the block).
  char desc[256] = {};
  EmrgNetParam net{};
  EmrgFtpParam ftp{};
  if (record.DescPath[0] == '\0' && kqhal_GetEmrgSysDescFile(desc, sizeof desc - 1) == 1)
    j["desc_file_library_gives"] = field_text(desc, sizeof desc);
  if (record.NetApn[0] == '\0' && kqhal_GetEmrgSysNetParam(&net) == 1)
    j["net"]["library_gives"] = {{"apn", field_text(net.Apn, sizeof net.Apn)},
                                 {"user", field_text(net.User, sizeof net.User)},
                                 {"password", masked_password(net.Pwd, sizeof net.Pwd)}};
  if (record.FtpAddr[0] == '\0' && kqhal_GetEmrgSysFtpParam(&ftp) == 1)
    j["ftp"]["library_gives"] = {{"host", field_text(ftp.Addr, sizeof ftp.Addr)}, {"port", ftp.Port},
                                 {"user", field_text(ftp.User, sizeof ftp.User)},
                                 {"password", masked_password(ftp.Pwd, sizeof ftp.Pwd)}};
  if (s.json()) {
    s.print_json(j);
    return 0;
  }
  auto text = [](const nlohmann::json& v) { return v.get<std::string>(); };
  const std::string desc_note =
      j.contains("desc_file_library_gives") ? " (none stored: the library gives \"" + text(j["desc_file_library_gives"]) + "\")" : "";
  s.say("flag %u, descriptor \"%s\"%s\n", j["flag"].get<unsigned>(), text(j["desc_file"]).c_str(), desc_note.c_str());
  const nlohmann::json& n = j["net"];
  s.say("net: apn \"%s\", user \"%s\", password \"%s\"%s\n", text(n["apn"]).c_str(), text(n["user"]).c_str(),
        text(n["password"]).c_str(), defaults_note(n, "APN").c_str());
  const nlohmann::json& f = j["ftp"];
  s.say("ftp: host \"%s\" port %u, user \"%s\", password \"%s\"%s\n", text(f["host"]).c_str(), f["port"].get<unsigned>(),
        text(f["user"]).c_str(), text(f["password"]).c_str(), defaults_note(f, "host").c_str());
  return 0;
}

// emrg set-net: the record's network fields with the named ones replaced.
int set_net(Session& s, const EmrgArgs& a) {
  if (!a.apn && !a.user && !a.password_stdin) throw UsageError("set-net: nothing to change: give --apn, --user or --password-stdin");
  // The new values are checked before the record is read: a refusal
  // changes nothing.
  const std::optional<std::string> password = a.password_stdin ? std::optional(password_from_stdin()) : std::nullopt;
  const SysInfoParam record = current_record_or_empty();
  EmrgNetParam p{};
  copy_field(p.Apn, sizeof p.Apn, record.NetApn, sizeof record.NetApn);
  copy_field(p.User, sizeof p.User, record.NetUser, sizeof record.NetUser);
  copy_field(p.Pwd, sizeof p.Pwd, record.NetPwd, sizeof record.NetPwd);
  if (a.apn) put_text(p.Apn, sizeof p.Apn, *a.apn, "--apn");
  if (a.user) put_text(p.User, sizeof p.User, *a.user, "--user");
  if (password) put_text(p.Pwd, sizeof p.Pwd, *password, "the password");
  expect_one(kqhal_SetEmrgSysNetParam(&p), "storing the network settings");
  report_done(s, "network settings stored");
  return 0;
}

// emrg set-ftp: the record's FTP fields with the named ones replaced.
int set_ftp(Session& s, const EmrgArgs& a) {
  if (!a.host && !a.port && !a.user && !a.password_stdin)
    throw UsageError("set-ftp: nothing to change: give --host, --port, --user or --password-stdin");
  std::optional<uint32_t> port;
  if (a.port) {
    const uint64_t value = parse_number(*a.port, "--port");
    if (value > 65535) throw UsageError("--port: 0 to 65535");
    port = static_cast<uint32_t>(value);
  }
  const std::optional<std::string> password = a.password_stdin ? std::optional(password_from_stdin()) : std::nullopt;
  const SysInfoParam record = current_record_or_empty();
  // The setter takes a host of at most 127 characters; the record holds
  // up to 255: one longer cannot be kept through it.
  if (!a.host && strnlen(record.FtpAddr, sizeof record.FtpAddr) >= sizeof(EmrgFtpParam::Addr))
    throw ToolError("the stored FTP host is longer than the library takes (127 characters): give --host as well");
  EmrgFtpParam p{};
  copy_field(p.Addr, sizeof p.Addr, record.FtpAddr, sizeof record.FtpAddr);
  copy_field(p.User, sizeof p.User, record.FtpUser, sizeof record.FtpUser);
  copy_field(p.Pwd, sizeof p.Pwd, record.FtpPwd, sizeof record.FtpPwd);
  p.Port = static_cast<int32_t>(record.FtpPort);
  if (a.host) put_text(p.Addr, sizeof p.Addr, *a.host, "--host");
  if (port) p.Port = static_cast<int32_t>(*port);
  // The record keeps 32 bytes of user and of password.
  if (a.user) put_text(p.User, sizeof record.FtpUser, *a.user, "--user");
  if (password) put_text(p.Pwd, sizeof p.Pwd, *password, "the password");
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
