// The exec image and exec result fields of the "sys.info" record.
//
// Cycle as the record shows it: no information (CodeInfoType not 1) ->
// staged (ExecFlag 1, ExecRst 0, CodeInfoType 1, AbnResetCnt 0, Addr the
// image's absolute flash address) -> executed (the flag no longer 1; only
// then is a result reported) -> cleared (flag 0) and/or confirmed (count 0,
// result 3). The image lies in the "raw" partition; the record keeps its
// address within the whole flash device, so the offset of "raw" is added
// when staging and taken off when reading it back.
#include <string.h>

#include "kqhal_system.h"
#include "system/byte_field.h"
#include "system/sysinfo_session.h"
#include "system/system_log.h"

namespace {

using kqhal::sysinfo::ByteField;
using kqhal::sysinfo::get_byte_field;
using kqhal::sysinfo::PlainPartition;
using kqhal::sysinfo::set_byte_field;
using kqhal::sysinfo::SysInfoSession;

constexpr uint8_t kExecInfoValid = 1;  // CodeInfoType of a record with exec fields
constexpr uint8_t kStaged = 1;         // ExecFlag of an image not yet executed
constexpr uint8_t kConfirmedRst = 3;   // ExecRst of a confirmed healthy start

// The result is written only by its own setter (and zeroed when staging);
// it has no getter of this shape, it is reported only once executed.
constexpr ByteField kExecRst = {&SysInfoParam::ExecRst, "NandOpen sys.info Err", "Set Exec Rst(%d)...",
                                "No Need To Set Exec Rst!", "Set Exec Rst Done.", nullptr, nullptr, nullptr};
constexpr ByteField kAbnResetCnt = {&SysInfoParam::AbnResetCnt,
                                    "NandOpen sys.info Err",
                                    "Set EmrgSys Abn Reset Cnt(%d)...",
                                    "No Need To Set EmrgSys Abn Reset Cnt!",
                                    "Set EmrgSys Abn Reset Cnt Done.",
                                    "NandOpen Err",
                                    "ReadSysInfo Err",
                                    "Get EmrgSys Abn Reset Cnt. Cnt=%d"};

// Whether the record shows a fresh staging of the image at `addr`.
bool is_staged_at(const SysInfoParam& p, uint32_t addr) {
  return p.CodeInfoType == kExecInfoValid && p.Addr == addr && p.ExecFlag == kStaged && p.ExecRst == 0 &&
         p.AbnResetCnt == 0;
}

// Stages the image at `addr`: flag 1, result 0, exec fields valid, count 0.
void stage(SysInfoParam& p, uint32_t addr) {
  p.ExecFlag = kStaged;
  p.ExecRst = 0;
  p.CodeInfoType = kExecInfoValid;
  p.AbnResetCnt = 0;
  p.Addr = addr;
}

// The start of "raw" within the whole flash device, asked through a plain
// handle opened for the question. False after a line naming `func`.
bool start_of_raw(uint32_t& start, const char* func) {
  PlainPartition raw("raw");
  if (!raw.opened()) {
    SYS_ERR_FOR(func, "NandOpen raw Err ");
    return false;
  }
  if (!kqhal_NandGetAbsOffset(raw.handle(), &start)) {
    SYS_ERR_FOR(func, "NandGetAbsOffset Err, offset=0x%x", start);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int kqhal_SetExecImageOffset(uint32_t offset) {
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err ");
    return 0;
  }
  uint32_t raw_start = 0;
  if (!start_of_raw(raw_start, __func__)) return 0;
  const uint32_t addr = raw_start + offset;  // 32-bit, as the boot chain reads it
  SYS_INFO("Set Exec Image Addr(0x%x) ...", addr);
  if (session.read() && is_staged_at(session.param(), addr)) {
    SYS_INFO("No Need To Set Exec Image Addr! ");
    return 1;
  }
  stage(session.param(), addr);
  session.write();
  SYS_INFO("Set Exec Image Addr Done.");
  return 1;
}

int kqhal_GetExecImageOffset(uint32_t* offset) {
  if (!offset) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  uint32_t raw_start = 0;
  if (!start_of_raw(raw_start, __func__)) return 0;
  if (!session.read()) return 0;
  const SysInfoParam& p = session.param();
  if (p.CodeInfoType != kExecInfoValid || p.ExecFlag == 0) {
    SYS_INFO("No Vaild Parm, type=%d, exe flag=%d", p.CodeInfoType, p.ExecFlag);
    return 0;
  }
  *offset = p.Addr - raw_start;
  SYS_INFO("Get Exec Image Addr 0x%x Done.", *offset);
  return 1;
}

int kqhal_GetExecRst(uint32_t* rst) {
  if (!rst) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  if (!session.read()) return 0;
  const SysInfoParam& p = session.param();
  if (p.CodeInfoType != kExecInfoValid) {
    SYS_INFO("No Vaild Parm, type=%d", p.CodeInfoType);
    return 0;
  }
  if (p.ExecFlag == kStaged) {
    SYS_INFO("Image not exec, flag=%d", p.ExecFlag);
    return 0;
  }
  *rst = p.ExecRst;
  SYS_INFO("Get Exec Rst(%d) Done.", p.ExecRst);
  return 1;
}

int kqhal_ClearExecFlag(void) {
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  if (!session.read()) return 0;
  SysInfoParam& p = session.param();
  if (p.CodeInfoType != kExecInfoValid) {
    SYS_INFO("No Vaild Parm, type=%d", p.CodeInfoType);
    return 0;
  }
  if (p.ExecFlag == 0) {
    SYS_INFO("No Need To Clear Exec Flag! ");
    return 0;
  }
  p.ExecFlag = 0;
  session.write();
  SYS_INFO("Clear Exec Flag Done.");
  return 1;
}

int kqhal_IsHasExecFlag(void) {
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err");
    return 1;  // unreadable: assume an image waits, so it is not lost
  }
  if (!session.read()) return 1;
  const uint8_t flag = session.param().ExecFlag;
  SYS_INFO("%s exec flag", flag ? "have" : "not have");
  return flag;
}

int kqhal_SetExecRst(int rst) { return set_byte_field(kExecRst, rst, __func__); }

int kqhal_SetEmrgSysAbnResetCnt(int cnt) { return set_byte_field(kAbnResetCnt, cnt, __func__); }

int kqhal_GetEmrgSysAbnResetCnt(uint8_t* cnt) { return get_byte_field(kAbnResetCnt, cnt, __func__); }

// Two read-modify-write cycles, one per field, as the boot chain expects.
int kqhal_ConfirmExecProcess(void) {
  if (!kqhal_SetEmrgSysAbnResetCnt(0)) return 0;
  return kqhal_SetExecRst(kConfirmedRst) ? 1 : 0;
}

int kqhal_GetExecImageDumpInfo(void* buf, int len) {
  if (!buf) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  if (len < static_cast<int>(SYSINFO_RECORD_LEN)) {
    SYS_INFO("Invalid parameter, len=%d < %d", len, static_cast<int>(SYSINFO_RECORD_LEN));
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err ");
    return 0;
  }
  if (!session.read()) return 0;
  const SysInfoHeader& h = session.header();
  const SysInfoParam& p = session.param();
  SYS_INFO("SysInfo,Tag=0x%x,Ver=%d,Index=%d,Len=%d", h.Tag, static_cast<int>(h.Ver), static_cast<int>(h.Index),
           static_cast<int>(h.Len));
  SYS_INFO("SysInfo,ExecFlag=0x%x,ExecRst=%d,CodeInfoType=%d,Addr=0x%x", p.ExecFlag, p.ExecRst, p.CodeInfoType,
           p.Addr);
  auto* out = static_cast<uint8_t*>(buf);
  memcpy(out, &h, sizeof h);
  memcpy(out + sizeof h, &p, sizeof p);
  SYS_INFO("Get Exec Image Dump Info Done.Len=%d", static_cast<int>(SYSINFO_RECORD_LEN));
  return static_cast<int>(SYSINFO_RECORD_LEN);
}

}  // extern "C"
