#include "system/byte_field.h"

#include "system/sysinfo_session.h"
#include "system/system_log.h"

namespace kqhal::sysinfo {

int set_byte_field(const ByteField& field, int value, const char* func) {
  SysInfoSession session(func);
  if (!session.opened()) {
    SYS_ERR_FOR(func, "%s", field.set_open_failed);
    return 0;
  }
  SYS_INFO_FOR(func, field.setting, value);
  uint8_t& byte = session.param().*field.member;
  if (session.read() && byte == value) {
    SYS_INFO_FOR(func, "%s", field.unchanged);
    return 1;
  }
  byte = static_cast<uint8_t>(value);
  session.write();
  SYS_INFO_FOR(func, "%s", field.set_done);
  return 1;
}

int get_byte_field(const ByteField& field, uint8_t* out, const char* func) {
  if (!out) {
    SYS_ERR_FOR(func, "Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR_FOR(func, "%s", field.get_open_failed);
    return 0;
  }
  if (!session.read()) {
    SYS_ERR_FOR(func, "%s", field.no_record);
    return 0;
  }
  *out = session.param().*field.member;
  SYS_INFO_FOR(func, field.got, *out);
  return 1;
}

}  // namespace kqhal::sysinfo
