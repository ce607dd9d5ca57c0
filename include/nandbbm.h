/*
 * nandbbm: the NAND bad-block manager.
 *
 * The manager keeps regions of NAND flash usable when erase blocks fail: it
 * remaps failed blocks of a region onto spare blocks at the region's end and
 * keeps its remap table, in four copies, in the region's last four blocks.
 * It reaches the flash and the heap only through a registered table of
 * callbacks (NandBbmCallBack). Three layers:
 *
 *   nandbbm_*   the facade the NAND handle API calls;
 *   CNandBbm_*  the callback layer: each callback wrapped, and one
 *               erase-restore-rewrite retry added to every write;
 *   TNandBbm_*  the table layer: regions, the remap table, translation,
 *               managed reads, and block replacement on write and erase.
 *
 * Results: 1 for success and 0 for failure, or a byte count and 0; the
 * region version 255 for none; physical addresses 0xFFFFFFFF (-1) for none.
 * Every message goes to standard output as "<message> Func=%s line=%d\r\n".
 *
 * The module state (the callback table and two region slots) is global and
 * unlocked: callers serialise every use of the manager.
 *
 * RegionInfo and NandBbmInfo are the on-flash format of the remap table:
 * little-endian, with the offsets asserted below.
 */
#ifndef KQHAL_NANDBBM_H
#define KQHAL_NANDBBM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout guards for records whose bytes are shared with the flash. */
#if defined(__cplusplus)
#define NANDBBM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define NANDBBM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define NANDBBM_STATIC_ASSERT_JOIN2(a, b) a##b
#define NANDBBM_STATIC_ASSERT_JOIN(a, b) NANDBBM_STATIC_ASSERT_JOIN2(a, b)
#define NANDBBM_STATIC_ASSERT(cond, msg) \
  typedef char NANDBBM_STATIC_ASSERT_JOIN(nandbbm_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

/* ---- Callbacks ----------------------------------------------------------- */

/* One element of a write_items list: a word the manager hands on untouched,
 * then the item's byte length (the manager reads only the lengths). */
typedef struct NandBbmItem {
  uint32_t Word;
  uint32_t Len;
} NandBbmItem;
NANDBBM_STATIC_ASSERT(sizeof(NandBbmItem) == 8, "a NandBbmItem is 8 bytes");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmItem, Len) == 4, "NandBbmItem.Len at 4");

/* The eight callbacks, in slot order. Addresses and lengths are byte values
 * inside the flash device that `id` names. */
typedef struct NandBbmCallBack {
  /* bytes read; 0 ends a read */
  uint32_t (*read)(int id, uint32_t addr, void *buf, uint32_t len);
  /* spare bytes delivered */
  uint32_t (*read_spare)(int id, uint32_t addr, void *buf, uint32_t len);
  /* len when everything was written */
  uint32_t (*write)(int id, uint32_t addr, const void *data, uint32_t len);
  /* non-zero on success */
  int (*write_with_spare)(int id, uint32_t addr, const void *data, uint32_t len, const void *spare,
                          uint32_t spare_len);
  /* the sum of the item lengths when everything was written */
  uint32_t (*write_items)(int id, uint32_t addr, uint32_t count, const NandBbmItem *items);
  /* non-zero on success; the manager passes exactly one block */
  int (*erase_region)(int id, uint32_t addr, uint32_t len);
  void *(*malloc)(uint32_t size);
  void (*free)(void *p);
} NandBbmCallBack;
NANDBBM_STATIC_ASSERT(sizeof(NandBbmCallBack) == 8 * sizeof(void (*)(void)), "eight callback slots");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmCallBack, erase_region) == 5 * sizeof(void (*)(void)),
                      "erase_region is slot 5");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmCallBack, free) == 7 * sizeof(void (*)(void)), "free is slot 7");

/* ---- Regions and the remap table (the flash format) ---------------------- */

/* The region descriptor; its 20 bytes are stored in every table copy. */
typedef struct RegionInfo {
  uint8_t FlashId;     /* handed to every callback */
  uint8_t RegionVer;   /* the caller's version of the region layout */
  uint8_t Reserved[2]; /* 0 */
  uint32_t BlockSize;  /* erase block size */
  uint32_t PageSize;
  uint32_t BegAddr; /* first byte of the region in the device */
  uint32_t Len;     /* region length in bytes */
} RegionInfo;
NANDBBM_STATIC_ASSERT(sizeof(RegionInfo) == 20, "RegionInfo is 20 bytes");
NANDBBM_STATIC_ASSERT(offsetof(RegionInfo, RegionVer) == 1, "RegionInfo.RegionVer at 1");
NANDBBM_STATIC_ASSERT(offsetof(RegionInfo, BlockSize) == 4, "RegionInfo.BlockSize at 4");
NANDBBM_STATIC_ASSERT(offsetof(RegionInfo, PageSize) == 8, "RegionInfo.PageSize at 8");
NANDBBM_STATIC_ASSERT(offsetof(RegionInfo, BegAddr) == 12, "RegionInfo.BegAddr at 12");
NANDBBM_STATIC_ASSERT(offsetof(RegionInfo, Len) == 16, "RegionInfo.Len at 16");

/* One spare block of the MapRegion. State: 0 free spare, 1 a spare that
 * failed, 2 stands in for logical block LBlk. Flag: OR of the operations
 * that remapped onto it (1 block write, 2 item write, 4 erase, 8 page and
 * spare write). LBlk: logical address / BlockSize, from device address 0. */
typedef struct NandBbmReMapBlk {
  uint8_t State;
  uint8_t Flag;
  uint16_t LBlk;
} NandBbmReMapBlk;
NANDBBM_STATIC_ASSERT(sizeof(NandBbmReMapBlk) == 4, "a remap entry is 4 bytes");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmReMapBlk, LBlk) == 2, "NandBbmReMapBlk.LBlk at 2");

/* The remap table of a region: 32 header bytes, then ReMapBlkCnt entries
 * (TotalLen = 32 + 4 x ReMapBlkCnt). Bytes 8 to 27 are the descriptor. */
typedef struct NandBbmInfo {
  uint8_t Magic;     /* 0xEE */
  uint8_t HeadCheck; /* XOR of bytes 2 to 31 */
  uint8_t InfoCheck; /* XOR of bytes 3 to TotalLen - 1 */
  uint8_t Ver;       /* table format, 1 */
  uint32_t PageId;   /* generation; every table write adds 1 */
  uint8_t FlashId;
  uint8_t RegionVer;
  uint8_t Reserved[2];
  uint32_t BlockSize;
  uint32_t PageSize;
  uint32_t BegAddr;
  uint32_t Len;
  uint16_t BadBlkCnt;   /* logical blocks remapped at least once */
  uint16_t ReMapBlkCnt; /* MapRegion blocks and entries */
  NandBbmReMapBlk ReMapBlk[];
} NandBbmInfo;
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, PageId) == 4, "NandBbmInfo.PageId at 4");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, FlashId) == 8, "the descriptor copy at 8");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, BlockSize) == 12, "NandBbmInfo.BlockSize at 12");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, Len) == 24, "NandBbmInfo.Len at 24");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, BadBlkCnt) == 28, "NandBbmInfo.BadBlkCnt at 28");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, ReMapBlkCnt) == 30, "NandBbmInfo.ReMapBlkCnt at 30");
NANDBBM_STATIC_ASSERT(offsetof(NandBbmInfo, ReMapBlk) == 32, "the entries from 32");
NANDBBM_STATIC_ASSERT(sizeof(NandBbmInfo) == 32, "a 32-byte header");

/* ---- Facade ---------------------------------------------------------------- */

/* Prints the banner, empties the callback table and the region slots
 * (without releasing registered regions); 1. */
int nandbbm_Init(void);
/* Releases the registered regions and empties the slots; 1. */
int nandbbm_Deinit(void);
/* Copies the callback table: 1, or 0 for null (the old table stays). */
int nandbbm_RegisterCallBack(const NandBbmCallBack *callbacks);
/* Registers a region and loads its newest valid table: 1, or 0. */
int nandbbm_AddFlashRegion(const RegionInfo *region);
/* RegionVer of the newest valid stored table of such a region, 255 for none. */
int nandbbm_GetFlashRegionVer(int id, uint32_t beg_addr, uint32_t len, uint32_t block_size, uint32_t page_size);
/* Bytes from addr to the MapRegion start of its region, 0 on error. */
uint32_t nandbbm_GetFlashRegionRealLen(int id, uint32_t addr);
/* Managed read of logical bytes: len, 0 on failure. */
uint32_t nandbbm_FlashReadData(int id, uint32_t addr, void *buf, uint32_t len);
/* Spare bytes of the page holding the translated addr; 0 on invalid args. */
uint32_t nandbbm_ReadSpareData(int id, uint32_t addr, void *buf, uint32_t len);
/* Managed write at a page-aligned logical addr: len, 0 on failure. */
uint32_t nandbbm_FlashWriteData(int id, uint32_t addr, const void *data, uint32_t len);
/* Managed write of at most one page with spare bytes: 1, 0 on failure. */
int nandbbm_WriteDataWithSpare(int id, uint32_t addr, const void *data, uint32_t len, const void *spare,
                               uint32_t spare_len);
/* Managed item-list write inside one block: the item total, 0 on failure. */
uint32_t nandbbm_FlashWriteItemData(int id, uint32_t addr, uint32_t count, const NandBbmItem *items);
/* Managed erase of whole logical blocks: 1, 0 on failure. */
int nandbbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len);

/* ---- Callback layer -------------------------------------------------------- */

int CNandBbm_Init(void);
int CNandBbm_RegisterCallBack(const NandBbmCallBack *callbacks);
/* init XOR every byte, as 8 bits; init for len 0. */
uint8_t CNandBbm_GetXorChecksum(const void *data, uint32_t len, uint8_t init);
/* read in pieces of at most `chunk` bytes until len or a 0 result: the total. */
uint32_t CNandBbm_FlashReadData(int id, uint32_t addr, void *buf, uint32_t len, uint32_t chunk);
uint32_t CNandBbm_FlashReadSpareData(int id, uint32_t addr, void *buf, uint32_t len);
int CNandBbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len);
void *CNandBbm_Malloc(uint32_t size);
void CNandBbm_Free(void *p);
/* 1 when every byte is 0xFF (also for len 0), else 0. */
int CNandBbm_IsDataEmpty(const void *data, uint32_t len);
/* Writes with one erase-restore-rewrite retry: len, or 0. */
uint32_t CNandBbm_FlashWriteData(int id, uint32_t addr, const void *data, uint32_t len, uint32_t block_size,
                                 uint32_t page_size);
/* Likewise with spare bytes: 1, or 0. */
int CNandBbm_WriteDataWithSpare(int id, uint32_t addr, const void *data, uint32_t len, const void *spare,
                                uint32_t spare_len, uint32_t block_size, uint32_t page_size);
/* Likewise for an item list: the item total, or 0. */
uint32_t CNandBbm_FlashWriteItems(int id, uint32_t addr, uint32_t count, const NandBbmItem *items,
                                  uint32_t block_size, uint32_t page_size);

/* ---- Table layer ----------------------------------------------------------- */

int TNandBbm_Init(void);
int TNandBbm_Deinit(void);
int TNandBbm_AddFlashRegion(const RegionInfo *region);
int TNandBbm_AddInfo(NandBbmInfo *info);
NandBbmInfo *TNandBbm_GetInfo(int id, uint32_t addr, uint32_t len);
uint32_t TNandBbm_GetInfoTotalLen(const NandBbmInfo *info);
uint32_t TNandBbm_GetSaveRegionBegAddr(const NandBbmInfo *info);
uint32_t TNandBbm_GetSaveRegionBegAddrEx(uint32_t beg_addr, uint32_t len, uint32_t block_size);
uint32_t TNandBbm_GetMapRegionBegAddr(const NandBbmInfo *info);
/* The physical address of a logical one; 0xFFFFFFFF for an unusable one. */
uint32_t TNandBbm_GetPhyAddr(const NandBbmInfo *info, uint32_t addr);
uint32_t TNandBbm_GetFlashRegionRealLen(int id, uint32_t addr);
int TNandBbm_GetFlashRegionVer(int id, uint32_t beg_addr, uint32_t len, uint32_t block_size, uint32_t page_size);
int TNandBbm_Update(NandBbmInfo *info);
int TNandBbm_WriteInfo(uint32_t addr, const NandBbmInfo *info, const void *buf, uint32_t len);
void TNandBbm_DumpInfo(const NandBbmInfo *info);
void TNandBbm_DumpAll(void);
const char *TNandBbm_GetStateStr(int state);
uint32_t TNandBbm_FlashReadBlock(const NandBbmInfo *info, int id, uint32_t addr, void *buf, uint32_t len);
uint32_t TNandBbm_FlashReadData(int id, uint32_t addr, void *buf, uint32_t len);
uint32_t TNandBbm_ReadSpareData(int id, uint32_t addr, void *buf, uint32_t len);
uint32_t TNandBbm_FlashWriteData(int id, uint32_t addr, const void *data, uint32_t len);
uint32_t TNandBbm_FlashWriteBlock(NandBbmInfo *info, int id, uint32_t addr, const void *data, uint32_t len);
int TNandBbm_WriteDataWithSpare(int id, uint32_t addr, const void *data, uint32_t len, const void *spare,
                                uint32_t spare_len);
uint32_t TNandBbm_FlashWriteItemData(int id, uint32_t addr, uint32_t count, const NandBbmItem *items);
int TNandBbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len);
/* The physical address now holding the logical addr, 0xFFFFFFFF for none. */
uint32_t TNandBbm_DealBadBlk(NandBbmInfo *info, uint32_t addr, uint8_t code);
int TNandBbm_FlashCopyBlock(const NandBbmInfo *info, uint32_t src, uint32_t dest, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_NANDBBM_H */
