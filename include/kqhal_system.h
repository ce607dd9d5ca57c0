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
 * partition's geometry cannot be read. */
int kqhal_WriteSysInfo(NandHandle *handle, const SysInfoParam *param);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_SYSTEM_H */
