// The emergency (recovery) system's settings in the "sys.info" record:
// mobile network access, the FTP server, the update descriptor path and
// the emergency flag, with the defaults the getters fall back on.
//
// The record holds every text NUL-padded, passwords included (the format
// the recovery system reads). Passwords are never printed: the lines name
// APN, user, address and port only, and every text is printed bounded by
// its own field, so an unterminated user can never run on into the
// password stored after it.
//
// A setter given a text that does not fit its field with its NUL refuses
// the whole call before it opens the partition: result 0, a line that names
// the field (never its text), nothing written. Keeping the old value or
// storing a cut or empty one would report success for settings the
// recovery system never gets.
#include <string.h>

#include <string_view>

#include "kqhal_system.h"
#include "system/byte_field.h"
#include "system/field_text.h"
#include "system/sysinfo_session.h"
#include "system/system_log.h"

// Build settings (CMake cache variables of the same names); empty unless
// the build gives them.
#ifndef KQHAL_EMRG_FTP_DEFAULT_HOST
#define KQHAL_EMRG_FTP_DEFAULT_HOST ""
#endif
#ifndef KQHAL_EMRG_FTP_DEFAULT_PASSWORD
#define KQHAL_EMRG_FTP_DEFAULT_PASSWORD ""
#endif

namespace {

using kqhal::sysinfo::ByteField;
using kqhal::sysinfo::copy_chars;
using kqhal::sysinfo::field_text;
using kqhal::sysinfo::first_too_long;
using kqhal::sysinfo::fits;
using kqhal::sysinfo::get_byte_field;
using kqhal::sysinfo::holds_text;
using kqhal::sysinfo::set_byte_field;
using kqhal::sysinfo::store_text;
using kqhal::sysinfo::SysInfoSession;

constexpr std::string_view kDefaultApn = "cmnet";
constexpr std::string_view kDefaultFtpHost = KQHAL_EMRG_FTP_DEFAULT_HOST;
constexpr int32_t kDefaultFtpPort = 7990;
constexpr std::string_view kDefaultFtpUser = "guest";
constexpr std::string_view kDefaultFtpPassword = KQHAL_EMRG_FTP_DEFAULT_PASSWORD;
constexpr std::string_view kDefaultDescPath = "T9Rv4_EmrgUpdDesc.ini";

static_assert(kDefaultFtpHost.size() < sizeof(EmrgFtpParam::Addr), "KQHAL_EMRG_FTP_DEFAULT_HOST: 127 characters at most");
static_assert(kDefaultFtpPassword.size() < sizeof(SysInfoParam::FtpPwd),
              "KQHAL_EMRG_FTP_DEFAULT_PASSWORD: 31 characters at most");

constexpr ByteField kEmrgFlag = {&SysInfoParam::EmrgFlag,
                                 "NandOpen sys.info Err",
                                 "Set EmrgSys Flag(%d)...",
                                 "No Need To Set EmrgSys Flag!",
                                 "Set EmrgSys Flag Done.",
                                 "NandOpen Err",
                                 "kqhal_ReadSysInfo Err",
                                 "Get EmrgSys Flag. Flag=%d"};

// Whether the record already holds the block's APN, user and password.
bool same_net(const SysInfoParam& p, const EmrgNetParam& n) {
  return holds_text(p.NetApn, field_text(n.Apn)) && holds_text(p.NetUser, field_text(n.User)) &&
         holds_text(p.NetPwd, field_text(n.Pwd));
}

// Whether the record already holds the block's address, port, user and
// password.
bool same_ftp(const SysInfoParam& p, const EmrgFtpParam& f) {
  return holds_text(p.FtpAddr, field_text(f.Addr)) && p.FtpPort == static_cast<uint32_t>(f.Port) &&
         holds_text(p.FtpUser, field_text(f.User)) && holds_text(p.FtpPwd, field_text(f.Pwd));
}

}  // namespace

extern "C" {

int kqhal_SetEmrgSysNetParam(const EmrgNetParam* net) {
  if (!net) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  if (const char* field = first_too_long({{"Apn", field_text(net->Apn), sizeof(SysInfoParam::NetApn)},
                                           {"User", field_text(net->User), sizeof(SysInfoParam::NetUser)},
                                           {"Pwd", field_text(net->Pwd), sizeof(SysInfoParam::NetPwd)}})) {
    SYS_ERR("Invalid parameter, %s too long", field);
    return 0;
  }
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err");
    return 0;
  }
  SYS_INFO("Set EmrgSys Net Parm.Apn=%.*s,User=%.*s", KQHAL_FIELD_TEXT(net->Apn), KQHAL_FIELD_TEXT(net->User));
  SysInfoParam& p = session.param();
  if (session.read() && same_net(p, *net)) {
    SYS_INFO("No Need To Set EmrgSys Net Parm! ");
    return 1;
  }
  store_text(p.NetApn, field_text(net->Apn));
  store_text(p.NetUser, field_text(net->User));
  store_text(p.NetPwd, field_text(net->Pwd));
  session.write();
  SYS_INFO("Set EmrgSys Net Parm Done.");
  return 1;
}

int kqhal_GetEmrgSysNetParam(EmrgNetParam* net) {
  if (!net) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  const SysInfoParam& p = session.param();
  if (session.read() && p.NetApn[0] != '\0') {
    copy_chars(net->Apn, field_text(p.NetApn));
    copy_chars(net->User, field_text(p.NetUser));
    copy_chars(net->Pwd, field_text(p.NetPwd));
    SYS_INFO("Get EmrgSys Net Parm. Apn=%.*s,User=%.*s", KQHAL_FIELD_TEXT(net->Apn), KQHAL_FIELD_TEXT(net->User));
    return 1;
  }
  copy_chars(net->Apn, kDefaultApn);
  SYS_INFO("EmrgSys Use Default Net Param , Rst=%d, Apn=%.*s, Usr=%.*s", session.read_result(),
           KQHAL_FIELD_TEXT(net->Apn), KQHAL_FIELD_TEXT(net->User));
  return 1;
}

int kqhal_SetEmrgSysFtpParam(const EmrgFtpParam* ftp) {
  if (!ftp) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  // The address must fit the caller's block (the getter hands it back in
  // one), user and password the record's 32-byte fields.
  if (const char* field = first_too_long({{"Addr", field_text(ftp->Addr), sizeof ftp->Addr},
                                           {"User", field_text(ftp->User), sizeof(SysInfoParam::FtpUser)},
                                           {"Pwd", field_text(ftp->Pwd), sizeof(SysInfoParam::FtpPwd)}})) {
    SYS_ERR("Invalid parameter, %s too long", field);
    return 0;
  }
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err ");
    return 0;
  }
  SYS_INFO("Set EmrgSys Ftp Parm.Addr=%.*s,Port=%d,User=%.*s", KQHAL_FIELD_TEXT(ftp->Addr), ftp->Port,
           KQHAL_FIELD_TEXT(ftp->User));
  SysInfoParam& p = session.param();
  if (session.read() && same_ftp(p, *ftp)) {
    SYS_INFO("No Need To Set EmrgSys Ftp Parm! ");
    return 1;
  }
  store_text(p.FtpAddr, field_text(ftp->Addr));
  store_text(p.FtpUser, field_text(ftp->User));
  store_text(p.FtpPwd, field_text(ftp->Pwd));
  p.FtpPort = static_cast<uint32_t>(ftp->Port);
  session.write();
  SYS_INFO("Set EmrgSys Ftp Parm Done.");
  return 1;
}

int kqhal_GetEmrgSysFtpParam(EmrgFtpParam* ftp) {
  if (!ftp) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  const SysInfoParam& p = session.param();
  if (session.read() && p.FtpAddr[0] != '\0') {
    // An address of 128 characters or more does not fit: Addr stays as
    // passed. User and password are whole 32-byte fields.
    if (fits(field_text(p.FtpAddr), sizeof ftp->Addr)) copy_chars(ftp->Addr, field_text(p.FtpAddr));
    memcpy(ftp->User, p.FtpUser, sizeof p.FtpUser);
    memcpy(ftp->Pwd, p.FtpPwd, sizeof p.FtpPwd);
    ftp->Port = static_cast<int32_t>(p.FtpPort);
    SYS_INFO("Get EmrgSys Ftp Parm. Addr=%.*s,Port=%d,User=%.*s", KQHAL_FIELD_TEXT(ftp->Addr), ftp->Port,
             KQHAL_FIELD_TEXT(ftp->User));
    return 1;
  }
  copy_chars(ftp->Addr, kDefaultFtpHost);
  ftp->Port = kDefaultFtpPort;
  copy_chars(ftp->User, kDefaultFtpUser);
  copy_chars(ftp->Pwd, kDefaultFtpPassword);
  SYS_INFO("EmrgSys Use Default Ftp Param,Rst=%d,Addr=%.*s,Port=%d,Usr=%.*s", session.read_result(),
           KQHAL_FIELD_TEXT(ftp->Addr), ftp->Port, KQHAL_FIELD_TEXT(ftp->User));
  return 1;
}

int kqhal_SetEmrgSysDescFile(const char* path) {
  if (!path) return 0;
  // One byte past the field is enough to tell a path that does not fit.
  const std::string_view wanted(path, strnlen(path, sizeof(SysInfoParam::DescPath)));
  if (!fits(wanted, sizeof(SysInfoParam::DescPath))) {
    SYS_ERR("Invalid parameter, Path too long");
    return 0;
  }
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err ");
    return 0;
  }
  SYS_INFO("Set EmrgSys Desc File. Path: %s", path);
  SysInfoParam& p = session.param();
  if (session.read() && holds_text(p.DescPath, wanted)) {
    SYS_INFO("No Need To Set EmrgSys Desc File! ");
    return 1;
  }
  store_text(p.DescPath, wanted);
  session.write();
  SYS_INFO("Set EmrgSys Desc File Done.");
  return 1;
}

int kqhal_GetEmrgSysDescFile(char* buf, int len) {
  if (!buf || len <= 0) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  const SysInfoParam& p = session.param();
  const size_t room = static_cast<size_t>(len);
  if (session.read() && p.DescPath[0] != '\0') {
    const std::string_view path = field_text(p.DescPath);
    if (path.size() >= room) {  // no room left for the caller's NUL
      SYS_ERR("Invalid parameter, Len=%d-%d", len, static_cast<int>(path.size()));
      return 0;
    }
    memcpy(buf, path.data(), path.size());
    SYS_INFO("Get EmrgSys Desc File. Path: %.*s", static_cast<int>(path.size()), path.data());
    return 1;
  }
  if (room > kDefaultDescPath.size()) memcpy(buf, kDefaultDescPath.data(), kDefaultDescPath.size());
  SYS_INFO("EmrgSys Use Default Desc File Path,Rst=%d,Path=%.*s", session.read_result(),
           static_cast<int>(strnlen(buf, room)), buf);
  return 1;
}

// The library stores the flag for the recovery system and does not
// interpret it.
int kqhal_SetEmrgSysFlag(int flag) { return set_byte_field(kEmrgFlag, flag, __func__); }

int kqhal_GetEmrgSysFlag(uint8_t* flag) { return get_byte_field(kEmrgFlag, flag, __func__); }

}  // extern "C"
