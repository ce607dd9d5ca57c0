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
#include "system/sysinfo_session.h"
#include "system/system_log.h"

namespace {

using kqhal::sysinfo::PlainPartition;
using kqhal::sysinfo::SysInfoSession;

constexpr uint8_t kExecInfoValid = 1;  // CodeInfoType of a record with exec fields
constexpr uint8_t kStaged = 1;         // ExecFlag of an image not yet executed
constexpr uint8_t kConfirmedRst = 3;   // ExecRst of a confirmed healthy start

bool is_staged_at(const SysInfoParam& p, uint32_t addr) {
  return p.CodeInfoType == kExecInfoValid && p.Addr == addr && p.ExecFlag == kStaged && p.ExecRst == 0 &&
         p.AbnResetCnt == 0;
}

void stage(SysInfoParam& p, uint32_t addr) {
  p.ExecFlag = kStaged;
  p.ExecRst = 0;
  p.CodeInfoType = kExecInfoValid;
  p.AbnResetCnt = 0;
  p.Addr = addr;
}

}  // namespace

extern "C" {

int kqhal_SetExecImageOffset(uint32_t offset) {
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err ");
    return 0;
  }
  PlainPartition raw("raw");
  if (!raw.opened()) {
    SYS_ERR("NandOpen raw Err ");
    return 0;
  }
  uint32_t raw_start = 0;
  if (!kqhal_NandGetAbsOffset(raw.handle(), &raw_start)) {
    SYS_ERR("NandGetAbsOffset Err, offset=0x%x", raw_start);
    return 0;
  }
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
  PlainPartition raw("raw");
  if (!raw.opened()) {
    SYS_ERR("NandOpen raw Err ");
    return 0;
  }
  uint32_t raw_start = 0;
  if (!kqhal_NandGetAbsOffset(raw.handle(), &raw_start)) {
    SYS_ERR("NandGetAbsOffset Err, offset=0x%x", raw_start);
    return 0;
  }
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
  SysInfoSession session;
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

int kqhal_SetExecRst(int rst) {
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err");
    return 0;
  }
  SYS_INFO("Set Exec Rst(%d)...", rst);
  // The whole int is compared, so 259 never matches a stored 3: the store
  // then finds the payload unchanged and writes nothing.
  if (session.read() && session.param().ExecRst == rst) {
    SYS_INFO("No Need To Set Exec Rst!");
    return 1;
  }
  session.param().ExecRst = static_cast<uint8_t>(rst);
  session.write();
  SYS_INFO("Set Exec Rst Done.");
  return 1;
}

int kqhal_SetEmrgSysAbnResetCnt(int cnt) {
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err");
    return 0;
  }
  SYS_INFO("Set EmrgSys Abn Reset Cnt(%d)...", cnt);
  if (session.read() && session.param().AbnResetCnt == cnt) {
    SYS_INFO("No Need To Set EmrgSys Abn Reset Cnt!");
    return 1;
  }
  session.param().AbnResetCnt = static_cast<uint8_t>(cnt);
  session.write();
  SYS_INFO("Set EmrgSys Abn Reset Cnt Done.");
  return 1;
}

int kqhal_GetEmrgSysAbnResetCnt(uint8_t* cnt) {
  if (!cnt) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err");
    return 0;
  }
  if (!session.read()) {
    SYS_ERR("ReadSysInfo Err");
    return 0;
  }
  *cnt = session.param().AbnResetCnt;
  SYS_INFO("Get EmrgSys Abn Reset Cnt. Cnt=%d", *cnt);
  return 1;
}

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
