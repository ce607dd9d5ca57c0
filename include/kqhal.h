/*
 * kqhal: storage, device-state and platform calls of the recorder board's
 * hardware abstraction library.
 *
 * Every call does its work on the caller's thread and returns; nothing runs
 * at load time. A storage handle (kqHalHandle) is opaque: obtain it from an
 * open call, pass it back to the other calls, release it with
 * kqHalSdmmcClose.
 */
#ifndef KQHAL_H
#define KQHAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout guards for records whose bytes are shared with applications. */
#if defined(__cplusplus)
#define KQHAL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KQHAL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define KQHAL_STATIC_ASSERT_JOIN2(a, b) a##b
#define KQHAL_STATIC_ASSERT_JOIN(a, b) KQHAL_STATIC_ASSERT_JOIN2(a, b)
#define KQHAL_STATIC_ASSERT(cond, msg) \
  typedef char KQHAL_STATIC_ASSERT_JOIN(kqhal_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

/* ---- Logging and diagnostics --------------------------------------------- */

/* Print callback: receives each finished log line. */
typedef int (*kqHalPrintCallback)(const char *line);

/* Threshold: a message of level L is printed when g_debug_level <= L.
 * Levels: 0 DEBUG, 1 INFO, 2 WARN, 3 NORM, 4 CHECK, 5 ERR. Initially 5. */
extern int g_debug_level;
/* Where lines go; standard output when null. */
extern kqHalPrintCallback halprintcb;

/* Mode 0: errors only (threshold 5); mode 1: NORM and above (threshold 3);
 * any other mode leaves the threshold unchanged. */
void kqHalSetDebugLevel(int mode);
/* Registers the print callback; null returns output to standard output. */
void kqHalRegisterPrintf(kqHalPrintCallback cb);
/* Prints the version banner and a newline to standard output. */
int kqHalGetVersion(void);
/* Hexadecimal dump of len bytes to standard output. */
int DebugDump(const unsigned char *data, int len);
/* Monotonic clock in milliseconds, 32-bit, wrapping after about 24.8 days. */
int get_current_tick(void);

/* Probes for a wireless interface: 1 present, 0 absent. */
int kqHalWifiExist(void);

/* ---- Storage handle and device status ------------------------------------ */

struct hDevSdmmc;
typedef struct hDevSdmmc *kqHalHandle;

enum {
  stat_Ok = 0,
  stat_NoMem = 1,
  stat_NotExist = 2,
  stat_NoAccess = 3,
  stat_Busy = 4,
  stat_OpenErr = 5,
  stat_PlugIn = 6,
  stat_PullOut = 7,
  stat_Suspend = 8,
  stat_PowerOff = 9,
  stat_CmdErr = 10,
  stat_IoIllegal = 11,
  stat_NullHandler = 12,
  stat_Max = 13
};

/* One row of the status table: code i and its text. */
typedef struct {
  int32_t code;
  const char *text;
} hDevStatDesc;

/* The 14 status rows, in code order. */
extern const hDevStatDesc hds[14];

void hDevNode_init(struct hDevSdmmc *h, int a, int b, int flags);
void hDevBlock_init(struct hDevSdmmc *h, int a, int b, int flags);
void hDevNode_refresh_fd(struct hDevSdmmc *h, int fd);
int get_fd(struct hDevSdmmc *h);
int hDevNode_stat(struct hDevSdmmc *h);
int hDevBlock_GetIoTimeStamp(void);
int hDevBlock_blkdev_status_obtain(struct hDevSdmmc *h);
int IsHardDisk(char letter, struct hDevSdmmc *h);
int GetAu6481Id(char letter, char *desc, int unused);
int CheckAu6481Id(const char *desc, char *path);
int hDevBlock_blkdev_medium_ready(struct hDevSdmmc *h);
int kqHalGetDeviceState(kqHalHandle h);

/* ---- Direct I/O and the handle's buffer ---------------------------------- */

int hDevBlock_block_direct_read(struct hDevSdmmc *h, void *buf, unsigned int size);
int hDevBlock_block_direct_write(struct hDevSdmmc *h, long long pos, const void *data,
                                 unsigned int size);
int hDevBlock_block_direct_erase(struct hDevSdmmc *h, long long pos, unsigned int size);
int hDevBlock_dual_buffer_alloc(struct hDevSdmmc *h, void **bufA, void **bufB,
                                unsigned int sizeCode);
void hDevBlock_dual_buffer_free(void *bufA, void *bufB);

/* ---- Sector engine -------------------------------------------------------- */

/* One recorded sector: op (0 read, 1 write), first sector of the request,
 * sequence number, time stamp, four reserved words, the sector's bytes. */
typedef struct {
  uint32_t op;
  uint32_t sector;
  uint32_t seq;
  uint32_t stamp;
  uint32_t reserved[4];
  uint8_t data[512];
} ioTraceEntry;
KQHAL_STATIC_ASSERT(sizeof(ioTraceEntry) == 544, "a trace entry is 544 bytes");
KQHAL_STATIC_ASSERT(offsetof(ioTraceEntry, data) == 32, "eight header words precede the sector");

/* Optional ring of trace entries attached to a handle. */
typedef struct {
  ioTraceEntry *base;
  uint32_t capacity;
  uint32_t next;
  uint32_t total;
  uint8_t enabled;
} ioTraceRing;

/* Monotonic time of the most recent failed write or erase. */
typedef struct {
  int32_t tv_sec;
  int32_t tv_nsec;
} kqHalDebugTime;
KQHAL_STATIC_ASSERT(sizeof(kqHalDebugTime) == 8, "two 32-bit fields");

extern int io_drop_cache_cnts;
extern kqHalDebugTime kqhaldebug_time;
extern int timenow;
extern int now;

int hDevBlock_block_sector_read(struct hDevSdmmc *h, uint32_t sector, void *data, int size);
int hDevBlock_block_sector_write(struct hDevSdmmc *h, uint32_t sector, const void *data, int size);
void hDevBlock_update_debug_info(ioTraceRing *ring, const ioTraceEntry *entry);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_H */
