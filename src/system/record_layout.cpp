// The "sys.info" record is an on-flash format shared with the boot chain
// and the recovery system: these checks pin every field to its byte.
#include <stddef.h>

#include "kqhal_system.h"

// A check that fails names its field, for example "SysInfoParam.FtpPort", because the macro joins
// the stringised type and member.
#define AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(SysInfoHeader) == SYSINFO_HEADER_LEN);
static_assert(sizeof(SysInfoParam) == SYSINFO_PARAM_LEN);
static_assert(sizeof(SysInfoRecord) == SYSINFO_RECORD_LEN);
static_assert(sizeof(VersionEntry) == 8);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's words are stored as the CPU holds them");

AT(SysInfoHeader, Tag, 0);
// The store's checksum starts at byte 8, straight after this 4-byte word, so the sum does not
// cover itself.
AT(SysInfoHeader, Crc, 4);
AT(SysInfoHeader, Index, 8);
AT(SysInfoHeader, Len, 12);
AT(SysInfoHeader, Ver, 16);
AT(SysInfoHeader, Reserved, 20);
AT(SysInfoRecord, Param, 88);

AT(SysInfoParam, ExecFlag, 0);
AT(SysInfoParam, ExecRst, 1);
AT(SysInfoParam, CodeInfoType, 2);
AT(SysInfoParam, AbnResetCnt, 3);
AT(SysInfoParam, Addr, 4);
AT(SysInfoParam, Reserved0, 8);
AT(SysInfoParam, NetApn, 68);
AT(SysInfoParam, NetUser, 132);
AT(SysInfoParam, NetPwd, 196);
AT(SysInfoParam, FtpAddr, 260);
AT(SysInfoParam, FtpPort, 516);
AT(SysInfoParam, FtpUser, 520);
AT(SysInfoParam, FtpPwd, 552);
AT(SysInfoParam, DescPath, 584);
AT(SysInfoParam, EmrgFlag, 840);
AT(SysInfoParam, Reserved1, 841);
// The table runs from 860 to 916, 56 bytes or seven 8-byte entries, which matches entries 0 to 6
// used for stored versions.
AT(SysInfoParam, Versions, 860);
AT(SysInfoParam, Reserved2, 916);
