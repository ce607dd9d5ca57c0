/*
 * kqhal_system: the "sys.info" record shared by the application, the boot
 * chain and the emergency (recovery) system.
 *
 * Every erase block of the "sys.info" NAND partition holds a copy of one
 * 1332-byte record; a write rewrites every copy with the next sequence
 * index and a fresh CRC-32, and a read takes the valid copy with the
 * highest index. The layout below is the on-flash format, bit for bit:
 * little-endian words, NUL-padded texts.
 */
#ifndef KQHAL_SYSTEM_H
#define KQHAL_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

#include "kqhal_nand.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSINFO_TAG 0xAABBCCDEu
#define SYSINFO_RECORD_LEN 1332u
#define SYSINFO_HEADER_LEN 88u
#define SYSINFO_PARAM_LEN 1244u
#define SYSINFO_VERSION_ENTRIES 7

/* Bytes 0-87 of the record. */
typedef struct SysInfoHeader {
  uint32_t Tag;   /* SYSINFO_TAG */
  uint32_t Crc;   /* CRC-32 (IEEE 802.3) of record bytes 8-1331 */
  uint32_t Index; /* sequence number: the highest valid copy is current */
  uint32_t Len;   /* SYSINFO_RECORD_LEN */
  uint32_t Ver;   /* format version, 1 for records this library creates */
  uint8_t Reserved[68];
} SysInfoHeader;

/* A firmware version and its build time (seconds since 2000-01-01). */
typedef struct VersionEntry {
  uint32_t Ver;
  uint32_t Time;
} VersionEntry;

/* Bytes 88-1331 of the record. Versions[] holds, in order, types 3
 * ("kqboot"), 4 ("kernel"), 5 ("rootfs"), 6 ("appset"), the "Ma" version,
 * 7 ("MiniKernel") and 8 ("MiniRootfs"). */
typedef struct SysInfoParam {
  uint8_t ExecFlag;     /* an image is staged for execution */
  uint8_t ExecRst;      /* its result */
  uint8_t CodeInfoType; /* 1 when the exec fields are valid */
  uint8_t AbnResetCnt;  /* abnormal resets counted */
  uint32_t Addr;        /* absolute flash address of the staged image */
  uint8_t Reserved0[60];
  char NetApn[64];
  char NetUser[64];
  char NetPwd[64];
  char FtpAddr[256];
  uint32_t FtpPort;
  char FtpUser[32];
  char FtpPwd[32];
  char DescPath[256];
  uint8_t EmrgFlag;
  uint8_t Reserved1[19];
  VersionEntry Versions[SYSINFO_VERSION_ENTRIES];
  uint8_t Reserved2[328];
} SysInfoParam;

typedef struct SysInfoRecord {
  SysInfoHeader Header;
  SysInfoParam Param;
} SysInfoRecord;

/* Fills *header and *param from the current record of an open "sys.info"
 * handle (both zeroed first): 1 when a valid copy was found, else 0. */
int kqhal_ReadSysInfo(NandHandle *handle, SysInfoHeader *header, SysInfoParam *param);
/* Makes *param the payload of the current record (creating it when there
 * is none) and rewrites every copy when it changed: 1, or 0 only when the
 * partition's geometry cannot be read or param is NULL (nothing written). */
int kqhal_WriteSysInfo(NandHandle *handle, const SysInfoParam *param);

/* ---- Firmware versions ----------------------------------------------------
 * Version types: 1 "loader", 2 "boot", 3 "kqboot" (announced on the kernel
 * command line), 4 "kernel" (/proc/version), 5 "rootfs" (/rootfs_ver.txt),
 * 6 "appset" (/appset/version/appset_ver.txt), 7 "MiniKernel" and
 * 8 "MiniRootfs" (stored only). Times count seconds since 2000-01-01
 * 00:00:00, no time zone. */

/* Reads the version and build time that component `type` (1-6) announces:
 * 1 when its announcement was parsed (an empty announcement file also gives
 * 1 and leaves both outputs untouched), else 0 (*ver may already be set). */
int kqhal_GetVersion(uint32_t type, uint32_t *ver, uint32_t *time);
/* The stored entry of type 3-8: 1, or 0 for a bad argument, an unopenable
 * partition, no valid record or another type. */
int kqhal_GetVersionFromSysInfo(uint32_t type, uint32_t *ver, uint32_t *time);
/* Stores the entry of type 3-8: 1 when stored or already equal, else 0. */
int kqhal_SetVersionToSysInfo(uint32_t type, uint32_t ver, uint32_t time);
/* Stores the "Ma" version: 1 once "sys.info" could be opened, else 0. */
int kqhal_SetMaVerToSysInfo(uint32_t ver, uint32_t time);
/* The stored "Ma" version: 1, or 0. */
int kqhal_GetMaVerFromSysInfo(uint32_t *ver, uint32_t *time);

/* ---- Exec image and exec result --------------------------------------------
 * An image staged at an offset inside the "raw" partition, recorded by its
 * absolute flash address, with its result and the abnormal-reset count. */

/* Stages the image at `offset` inside "raw": 1 when staged or already
 * staged, else 0. */
int kqhal_SetExecImageOffset(uint32_t offset);
/* The staged image's offset inside "raw": 1, or 0 when none is staged. */
int kqhal_GetExecImageOffset(uint32_t *offset);
/* The result of the executed image (0-255): 1, or 0 (none, not executed). */
int kqhal_GetExecRst(uint32_t *rst);
/* Clears a set exec flag: 1, or 0 (nothing staged, already clear). */
int kqhal_ClearExecFlag(void);
/* The exec flag (0-255), or 1 when the record cannot be read. */
int kqhal_IsHasExecFlag(void);
/* Stores the low byte of `rst` as the exec result: 1, or 0 when "sys.info"
 * cannot be opened. */
int kqhal_SetExecRst(int rst);
/* Stores the low byte of `cnt` as the abnormal-reset count: 1, or 0. */
int kqhal_SetEmrgSysAbnResetCnt(int cnt);
/* The abnormal-reset count: 1, or 0. */
int kqhal_GetEmrgSysAbnResetCnt(uint8_t *cnt);
/* A healthy start: count 0, then result 3. 1 when both were stored, else 0. */
int kqhal_ConfirmExecProcess(void);
/* Copies the current 1332-byte record, exactly as on flash, into buf (len at
 * least 1332): 1332, or 0. */
int kqhal_GetExecImageDumpInfo(void *buf, int len);

/* ---- Emergency-system parameters -------------------------------------------
 * Texts in these blocks are NUL-padded; a text fills its field at most to
 * the field width minus one. Passwords are never logged. */

typedef struct EmrgNetParam {
  char Apn[64];
  char User[64];
  char Pwd[64];
} EmrgNetParam;

typedef struct EmrgFtpParam {
  char Addr[128]; /* host name or address */
  int32_t Port;
  char User[64];
  char Pwd[32];
} EmrgFtpParam;

/* Stores APN, user and password, 63 characters each at most. A longer text
 * (64 characters, no NUL in its field) is refused with 0 and nothing is
 * written. 1 once stored or already equal, else 0. */
int kqhal_SetEmrgSysNetParam(const EmrgNetParam *param);
/* Fills a zero-filled block with the stored texts, or with the APN "cmnet"
 * when none is stored: 1, or 0. */
int kqhal_GetEmrgSysNetParam(EmrgNetParam *param);
/* Stores address, port, user and password: an address of 127 characters at
 * most, a user and a password of 31. A longer text is refused with 0 and
 * nothing is written. 1 once stored or already equal, else 0. */
int kqhal_SetEmrgSysFtpParam(const EmrgFtpParam *param);
/* Fills a zero-filled block with the stored settings or, when none are
 * stored, the built-in defaults (port 7990, user "guest"): 1, or 0. */
int kqhal_GetEmrgSysFtpParam(EmrgFtpParam *param);
/* Stores the update descriptor path (255 characters at most; a longer one
 * is refused and nothing is written): 1, or 0 for NULL, a path too long or
 * an unopenable partition. */
int kqhal_SetEmrgSysDescFile(const char *path);
/* Copies the stored path, or "T9Rv4_EmrgUpdDesc.ini" when none is stored,
 * into a zero-filled buffer of `len` bytes, without a NUL: 1, or 0 (the
 * stored path needs more than len - 1 bytes). The default is copied only
 * when len exceeds its 21 characters; the result is 1 in any case. */
int kqhal_GetEmrgSysDescFile(char *buf, int len);
/* Stores the low byte of `flag`: 1, or 0 when "sys.info" cannot be opened. */
int kqhal_SetEmrgSysFlag(int flag);
/* The stored flag: 1, or 0 (also when no valid record exists). */
int kqhal_GetEmrgSysFlag(uint8_t *flag);

#ifdef __cplusplus
}
#endif

/* The caller blocks are shared with applications byte for byte. */
#if defined(__cplusplus)
#define KQHAL_SYSTEM_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KQHAL_SYSTEM_ASSERT(cond, what) _Static_assert(cond, what)
#endif
#ifdef KQHAL_SYSTEM_ASSERT
KQHAL_SYSTEM_ASSERT(sizeof(EmrgNetParam) == 192, "EmrgNetParam size");
KQHAL_SYSTEM_ASSERT(offsetof(EmrgNetParam, User) == 64, "EmrgNetParam.User");
KQHAL_SYSTEM_ASSERT(offsetof(EmrgNetParam, Pwd) == 128, "EmrgNetParam.Pwd");
KQHAL_SYSTEM_ASSERT(sizeof(EmrgFtpParam) == 228, "EmrgFtpParam size");
KQHAL_SYSTEM_ASSERT(offsetof(EmrgFtpParam, Port) == 128, "EmrgFtpParam.Port");
KQHAL_SYSTEM_ASSERT(offsetof(EmrgFtpParam, User) == 132, "EmrgFtpParam.User");
KQHAL_SYSTEM_ASSERT(offsetof(EmrgFtpParam, Pwd) == 196, "EmrgFtpParam.Pwd");
#undef KQHAL_SYSTEM_ASSERT
#endif

#endif /* KQHAL_SYSTEM_H */
