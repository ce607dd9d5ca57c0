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

/* ---- Device ids, presence probe and state by node name -------------------- */

/* The device id 0..7 of a type code (second byte the kind, low byte the
 * number) and hub port (0 on a host controller, 1..4 behind the hub). */
int GetDeviceId(unsigned int vp_devid, int phyHubPort);
/* SCSI TEST UNIT READY on an open disk descriptor: 0 when the device
 * answers with sense key 0, -1 when the request fails or another key comes
 * back. */
int GetSenseKey(int fd);
/* Probes the descriptor the state query keeps for device id: 0 present;
 * 1 no descriptor kept (also for a card id and an id outside 0..7); -1 the
 * probe failed, and the descriptor was closed and forgotten. */
int kqHalGetDevStateAfterMyOpen(int id);
/* 0 when the node devName opens and its sysfs link suits the type code and
 * hub port, else -1. */
int kqHalGetDevState_byName(int vp_devid, unsigned int phyHubPort, const char *devName);
/* Issues the driver's status-clearing request and logs its answer. */
void kqHalClearDiskStatus(kqHalHandle h);
/* Stores the driver's bad sector number: 0; the request's negative result
 * when the driver refuses it; -1 for a null handle or pointer or a negative
 * descriptor. */
int kqHalGetBadSector(kqHalHandle h, unsigned long long *badSector);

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

/* ---- Disk and card identification ---------------------------------------- */

/* Device information of an open handle. Areas filled with 0xFF carry no
 * value in this library (all ones: not available). */
typedef struct {
  uint16_t sectorSize;       /* logical sector size, cut to 16 bits */
  uint8_t bestReadBlock;     /* sectors of the fastest read (mod 256) */
  uint8_t bestWriteBlock;    /* sectors of the fastest write (mod 256) */
  uint8_t unavailable0[2];   /* 0xFF */
  uint8_t unavailable1[8];   /* 0xFF */
  uint8_t unused[2];         /* not written */
  uint64_t totalSize;        /* bytes */
  uint8_t unavailable2[16];  /* 0xFF */
  int32_t isSSD;
  char vendor[32];           /* terminated */
  char productType[56];      /* terminated */
} t_SDInfo;
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, bestReadBlock) == 2, "t_SDInfo.bestReadBlock at 2");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, bestWriteBlock) == 3, "t_SDInfo.bestWriteBlock at 3");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, unavailable0) == 4, "t_SDInfo all-ones area at 4");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, unavailable1) == 6, "t_SDInfo all-ones area at 6");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, unused) == 14, "t_SDInfo unwritten bytes at 14");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, totalSize) == 16, "t_SDInfo.totalSize at 16");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, unavailable2) == 24, "t_SDInfo all-ones area at 24");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, isSSD) == 40, "t_SDInfo.isSSD at 40");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, vendor) == 44, "t_SDInfo.vendor at 44");
KQHAL_STATIC_ASSERT(offsetof(t_SDInfo, productType) == 76, "t_SDInfo.productType at 76");
KQHAL_STATIC_ASSERT(sizeof(t_SDInfo) == 136 || sizeof(t_SDInfo) == 132,
                    "t_SDInfo is 132 bytes of fields, padded to 136 where a 64-bit integer "
                    "aligns to 8 bytes (the ARM board and 64-bit hosts)");

/* In: the node of a disk ("/dev/sdb"). Out: its ATA serial number, leading
 * spaces and trailing white space removed, padded with zero bytes, not
 * terminated when all 20 characters are used. */
typedef struct {
  const char *path;
  char serial[20];
} t_DiskSerial;
#if UINTPTR_MAX == 0xFFFFFFFFu
KQHAL_STATIC_ASSERT(offsetof(t_DiskSerial, serial) == 4, "t_DiskSerial.serial at 4 on the 32-bit board");
KQHAL_STATIC_ASSERT(sizeof(t_DiskSerial) == 24, "t_DiskSerial is 24 bytes on the 32-bit board");
#else
KQHAL_STATIC_ASSERT(offsetof(t_DiskSerial, serial) == 8,
                    "t_DiskSerial.serial at 8 on a 64-bit host: the path pointer takes 8 bytes "
                    "(4 on the 32-bit board)");
KQHAL_STATIC_ASSERT(sizeof(t_DiskSerial) == 32,
                    "t_DiskSerial is 32 bytes on a 64-bit host (24 on the 32-bit board)");
#endif

/* Known disk vendors, known product names, and disks with shingled
 * recording; each ends with a null entry. */
extern const char *const Vendors[13];
extern const char *const ProductTypes[15];
extern const char *const Smr_hdisklist[2];

/* Fills info from the handle: 1, or 0 for a null record or handle. */
int hDevBlock_GetSDInfos(struct hDevSdmmc *h, t_SDInfo *info);

/* One SCSI generic (SG_IO) request. direction is an sg_io_hdr value
 * (-3: data from the device). 0 success; 1 the device, host adapter or
 * driver reported an error; otherwise the failed ioctl's result. Messages
 * go to standard error. */
int scsi_command(int fd, int direction, unsigned char *cdb, int cdb_len, void *data,
                 unsigned int data_len, unsigned char *sense, int sense_len);
/* ATA IDENTIFY DEVICE through ATA PASS-THROUGH (12) into buf (len >= 512):
 * as scsi_command, or -1 for invalid parameters. */
int ata_identify_device(int fd, void *buf, int len);
/* Puts the byte pairs of an ATA string in order, in place. A string of odd
 * length loses its last character. Null for null. */
char *byteswap(char *s);
/* Removes leading spaces and trailing white space, in place. Null for null. */
char *trim(char *s);

/* ---- Storage data, buffer, information and sync calls --------------------- */

/* The calls that move data, hand out the buffer, flush or close take only a
 * handle an open call gave out and no close has taken back: any other
 * pointer (closed, never opened, a NAND handle) gets the reply of a null
 * handle and nothing is touched. The information and presence calls read
 * the record they are given, which an application may have built. */

/* Bytes read or a negative code; -99 for a null handle. buf must be the
 * handle's buffer (kqHalSdmmcDualBufferAlloc). */
int kqHalSdmmcRead(kqHalHandle h, int sector, void *buf, int size);
/* Bytes written or a negative code; 0 for a null handle. */
int kqHalSdmmcWrite(kqHalHandle h, int sector, void *buf, int size);
/* Fills size bytes from sector with 0xFF: bytes erased or a negative code;
 * -99 for a null handle. */
int kqHalSdmmcErase(kqHalHandle h, int sector, int size);
/* Hands out the handle's 1 MiB buffer through a (b, when given, receives
 * null); sizeCode 0..11 stands for 512 << sizeCode bytes and is only
 * reported. 0; -1 for a code above 11 or a null handle; -2 without a buffer. */
int kqHalSdmmcDualBufferAlloc(kqHalHandle h, void **a, void **b, int sizeCode);
/* Frees nothing: the buffer lives until the handle is closed. */
void kqHalSdmmcDualBufferFree(kqHalHandle h, void *a, void *b);
/* 1 when the record was filled, else 0. */
int kqHalSdmmcGetSDInfos(kqHalHandle h, t_SDInfo *info);
/* 1 when the handle's node opens for reading and writing, else 0. */
int kqHalSdmmcCardReady(kqHalHandle h);
int kqHalSdmmcCheckState(kqHalHandle h);
int for_check(kqHalHandle h);
/* fsync, fdatasync and sync_file_range on the handle's descriptor. A
 * handle without a descriptor (0 or less) returns that value without a
 * call; a null handle returns -1 with errno EBADF. */
int kqHalSdmmcSync(kqHalHandle h);
int kqHalSdmmcDataSync(kqHalHandle h);
int kqHalSdmmFileRangeSync(kqHalHandle h, long long offset, long long nbytes, unsigned int flags);

/* ---- Opening by node name, and closing ---------------------------------- */

/* Opens devName ("/dev/sdX" or "/dev/mmcblkN") for the device type code
 * vp_devid on hub port phyHubPort (0..4). A mode without O_DIRECT becomes
 * O_RDWR | O_DIRECT. The new handle, or null on any failure. */
kqHalHandle kqHalSdmmcOpenDev(int vp_devid, int phyHubPort, const char *devName, int mode);
/* Checks, identifies, opens, measures and buffers a named handle: 0, or
 * -1, -2 (open failed) or -8 (no memory for the buffer). */
int hDevSdmmc_init4(struct hDevSdmmc *h, int vp_devid, unsigned int phyHubPort, int flags, int hubType);
/* Releases a handle with its buffer and descriptor; *h becomes null. */
void kqHalSdmmcClose(kqHalHandle *h);
/* The quiet release of a handle whose open failed; *h becomes null. */
void CloseandFreewhenfalse(kqHalHandle *h);

/* ---- Opening by hub port, hub-port resolution, device state, detection --- */

/* Opens the device of type devType ("sd0" or "sd1": the two card slots of
 * a USB card reader, LUN 0 and 1; "generic_disk": a disk; any mix of case)
 * on hub port phyHubPort (0 on a host controller, 1..4 behind the hub). The
 * mode is passed to the node's open as given. The new handle, or null. */
kqHalHandle kqHalSdmmcOpenEx(int32_t phyHubPort, const char *devType, int mode);
/* As kqHalSdmmcOpenEx, with devType matched as written; noHub non-zero:
 * the device hangs without the hub and phyHubPort must be 0xFF. */
kqHalHandle kqHalSdmmcOpenNew(int32_t phyHubPort, const char *devType, int mode, int noHub);
kqHalHandle kqHalSdmmcOpenImpl(int32_t phyHubPort, const char *devType, int mode, int noHub);
/* Resolves, opens, measures and buffers a handle by port and type: 0, or
 * -1 (parameters, not resolved), -2 (open failed), -3 (size query failed),
 * -8 (no memory for the buffer). */
int hDevSdmmc_init3(struct hDevSdmmc *h, unsigned int phyHubPort, const char *devType, int flags, int noHub);
/* Lower-cases at most 15 characters of devType into out (16 bytes, zero-
 * filled by the caller): 0 when it is "generic_disk", "sd0" or "sd1",
 * else -1. */
int kqHaldevtype_conversion(const char *devType, char *out);
/* Copies src lower-cased into dst without a terminator; the characters
 * copied. */
int str_lower(char *dst, const char *src);
/* The old open call: logs advice to use kqHalSdmmcOpenEx; always null. */
kqHalHandle kqHalSdmmcOpen(int32_t phyHubPort, const char *devType, int mode);
/* Does nothing. */
void kqHalSdmmcOpenFlagSet(int flag);

/* Root port (usbsub, 1..5) of the hub and SCSI host number (0..512) of the
 * device on hub port phyHubPort: 0, or the failing existence test's
 * result. */
int get_host_num(int phyHubPort, int *hostNum, int *usbsub);
/* Root port (1 or 3) and SCSI host number of a USB device without the
 * hub: 0, or the failing existence test's result. */
int get_host_num_without_hub(int *hostNum, int *port);
/* The node of devType behind hub port phyHubPort into h's _devRealName:
 * 0; -1 node found but not identified, or no node; else get_host_num's
 * result. */
int hDevSdmmc_obtainRealDevName(struct hDevSdmmc *h, int phyHubPort, const char *devType);
/* The SATA disk's node: 0; -1 node found but its model unreadable; else
 * the failing existence test's result. */
int hDevSata_obtainRealDevName(struct hDevSdmmc *h);
/* The node of devType on root port 1 or 3, or else a card in the on-chip
 * MMC slot: 0; -1 USB node found but not identified; else the last test's
 * result. */
int hDevSdmmc_obtainRealDevName_nohub(struct hDevSdmmc *h, const char *devType);

/* Whether the device of type code vp_devid on hub port phyHubPort (0..4)
 * is present: 0, with its node name in devName (room for 13 characters;
 * may be null) unless a transfer on its open handle is running; -1 when
 * absent or the port is out of range. */
int kqHalGetDevState_sync(int vp_devid, unsigned int phyHubPort, char *devName);
typedef void (*kqHalDevStateCallback)(int result, int reserved);
/* Runs kqHalGetDevState_sync on the calling thread, then calls cb (when
 * given) with its result and 0. Always 0. */
int kqHalGetDevState_async(int vp_devid, unsigned int phyHubPort, char *devName, kqHalDevStateCallback cb);

/* 1 when an SD card of type code 0x301 is present on port 0 (the on-chip
 * MMC controller) or port 3 (the card reader), else 0. */
int kqHalSdmmcDetect(int devid, int port);
/* Copies the handle's node name, terminated, into buf of size bytes: 1; 0
 * for a null handle, no name, or a name that does not fit. */
int kqHalSdmmcNodeGet(kqHalHandle h, char *buf, unsigned int size);
/* The id of the first registry slot with this hub port and LUN digit (and,
 * for port 0 only, bus type): the id, or -1. */
int get_index_by_port_and_sdnum(int port, int sdnum);
int get_index_by_port_sdnum_and_type(int port, int sdnum, int type);
/* Absolute sysfs paths of the present disks ('z' first) and of the on-chip
 * MMC cards 0 and 1, one terminated row each: the number of rows filled,
 * 0..8. */
int kqHalGetDevSysfsPath(char paths[8][128]);

/* ---- Platform controls --------------------------------------------------- */

/* Kernel modules. A type code selects the module a kind of device needs:
 * 0x201, 0x300-0x303, 0x401, 0x402, 0x501-0x503 USB mass storage, 0x1001
 * the USB wireless adapter driver, 0x1101 the USB CDC ACM serial driver.
 * The callback, when given, receives the code and the call's result. */
typedef void (*kqHalModuleCallback)(unsigned int vp_devid, int result);
/* Loads the code's module: 0, the loader's exit code, or -1 (also for a
 * code without a module). */
int kqHalLoad(unsigned int vp_devid, kqHalModuleCallback cb);
/* Unloads the code's module, as kqHalLoad; 0x201 is refused with -1. */
int kqHalUnload(unsigned int vp_devid, kqHalModuleCallback cb);
/* 1 when the code's module is loaded, else 0. */
int kqHalIsLoad(unsigned int vp_devid);
/* 0 when a line of the command's output contains research_str, else -1. */
int ResearchCmdRuslt(const char *cmd, const char *research_str);
/* Name ("usb0" or "usb1") of the network interface of the USB adapter on
 * usb port 0 or 1, on the root port (hub_level 0) or behind hub port 1-4
 * (hub_level 1). name needs room for 5 characters. 0, or -1. */
int kqHalGetUsbNetName(int hub_level, unsigned int usbport, unsigned int phyHubPort, char *name);
/* A hook that does nothing. */
void kqHalOnNotify(int a, int b);

/* Argument of kqHalCommonIoctl command 0x1001: the arguments of
 * kqHalGetUsbNetName in their order. */
typedef struct {
  int32_t hub_level;
  uint32_t usbport;
  uint32_t phyHubPort;
  char *name;
} kqHalUsbNetNameArg;
#if UINTPTR_MAX == 0xFFFFFFFFu
KQHAL_STATIC_ASSERT(offsetof(kqHalUsbNetNameArg, name) == 12, "the name pointer is the fourth word on the 32-bit board");
KQHAL_STATIC_ASSERT(sizeof(kqHalUsbNetNameArg) == 16, "four 32-bit words on the 32-bit board");
#else
KQHAL_STATIC_ASSERT(offsetof(kqHalUsbNetNameArg, name) == 16,
                    "on a 64-bit host the 8-byte name pointer is aligned to 16 (12 on the 32-bit board)");
KQHAL_STATIC_ASSERT(sizeof(kqHalUsbNetNameArg) == 24, "24 bytes on a 64-bit host (16 on the 32-bit board)");
#endif

/* One entry point for small platform requests, by command code:
 * 0x1001 USB network name (kqHalUsbNetNameArg), 0x1002 GPIO and 0x1003
 * sensor try-commands (int32_t command number), 0x1005-0x1007 the
 * capability probes, 0x2004 whether a registered disk is an SMR disk
 * (int32_t flag out), 0x2005 the ATA serial read (t_DiskSerial), 0x2006-0x2009
 * nothing. The request's result; -1 for a null argument or another code. */
int kqHalCommonIoctl(unsigned int cmd, void *arg);
/* 0 when the GPIO control driver accepts the command number, else -1. */
int kqHalTryGpioCmd(int cmd);
/* 0 when the common ioctl driver accepts the command number, else -1. */
int kqHalTrySensorCmd(int cmd);
/* Capability probes from the versions of the kernel modules (and of the
 * kernel build): 1 supported, 0 not, negative when a version is unreadable. */
int kqHalTrySdmmcDetect(void);
int kqHalTrySensorIndependent(void);
int kqHalTrySensorGetAllFmt(void);

/* Sysfs tunables. The value files are named by a directory and a file name,
 * joined as they are. Readers: 0 and the value stored; -1 missing or
 * unopenable file; a negative read result. Writers: 0 when written; -1
 * (write_sys_value) or 0 (write_sys_value_int) for a missing or unopenable
 * file; a negative write result. */
int read_sys_value(const char *dir, const char *file, uint64_t *value);
int write_sys_value(const char *dir, const char *file, uint64_t value);
int read_sys_value_int(const char *dir, const char *file, int32_t *value);
int write_sys_value_int(const char *dir, const char *file, int32_t value);
/* Switches the USB mass-storage driver's fault tolerance on (non-zero) or off. */
void kqHalSdFaultTolerance(int on);
/* The slowest request of the disk devName ("/dev/sdX"): operation kind (2
 * READ(10), 3 WRITE(10), 5 START STOP UNIT; other operations leave it
 * unchanged), cost, and completion state (0 none, 2 timed out, 1 other).
 * 0; -1 no such disk; -2 a null output; -3 no request recorded; a negative
 * read result. The first two arguments are not used. */
int KqHalSdmmcGetOptMetrics(int a, int b, const char *devName, int *opKind, int *cost, int *state);
/* The disk's command time-out ("timeout") and initial command time-out
 * ("cmd_timeout"). Getters: 0; -1 no such disk (and, for the time-out, a
 * null result); -2 a null result (initial time-out); a negative read result.
 * Setters: -2 for a value below 3; -1 no such disk; else the write's result.
 * The first two arguments are not used. */
int KqHalSdmmcGetSdTimeOut(int a, int b, const char *devName, int *timeout);
int KqHalSdmmcSetSdTimeOut(int a, int b, const char *devName, int timeout);
int KqHalSdmmcGetSdInitTimeOut(int a, int b, const char *devName, int *timeout);
int KqHalSdmmcSetSdInitTimeOut(int a, int b, const char *devName, int timeout);
/* The serial driver's RS-485 direction control, parameters in this order:
 * port index, RTS GPIO number, RTS active high, RTS delay before and after
 * sending, receive during transmit. 0, or -1 at the first failure (later
 * parameters are then left alone). */
int KqHalSerialPortRs485Set(int rts_port_index, int rts_gpio_num, int rts_gpio_active_high,
                            int delay_rts_before_send, int delay_rts_after_send, int rs485_rx_during_tx);
int KqHalSerialPortRs485Get(int *rts_port_index, int *rts_gpio_num, int *rts_gpio_active_high,
                            int *delay_rts_before_send, int *delay_rts_after_send, int *rs485_rx_during_tx);
/* Total memory in kB, or -1 when /proc/meminfo cannot be opened. */
int KqHalMemSizeGet(void);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_H */
