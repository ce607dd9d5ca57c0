/*
 * mtd: raw access to the board's NAND partitions through the Linux MTD
 * character devices /dev/mtdN.
 *
 * Partitions are found by name in /proc/mtd and described from
 * /sys/devices/virtual/mtd/mtdN/. An opened partition is an item of the
 * four-slot table Mtd_pItems, addressed by its MTD number N. Offsets and
 * lengths are byte values inside the partition.
 *
 * Threads: the calls may be made from several threads, on one partition
 * too. The table changes under a lock, every transfer names its own
 * position (no call depends on a descriptor's file offset), and an item is
 * freed only when no call uses it.
 *
 * Results: the lookup and attribute calls return a value or -1; the item
 * and I/O calls return 1 for success and 0 for failure, or a byte count
 * and 0; Mtd_Open returns the MTD number or 255. Every failure prints one
 * "[LOG]ERR:" line on standard output.
 *
 * Geometry these calls support: pages of at most 4096 bytes with at most 256
 * spare bytes. Mtd_Write and Mtd_WiteWithSpare refuse partitions whose page
 * size is 0 or above 4096, Mtd_ReadSpare those whose spare area is above 256
 * bytes, before touching the flash.
 */
#ifndef KQHAL_MTD_H
#define KQHAL_MTD_H

#include <stdint.h>
#include <sys/ioctl.h> /* the _IOW family that <mtd/mtd-abi.h> uses */

#include <mtd/mtd-abi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Partition lookup and attributes ------------------------------------ */

/* A partition's sysfs attributes. A number that could not be read is
 * 0xFFFFFFFF (-1), except the two "dev" numbers, which stay 0; a text that
 * could not be read is empty. Texts keep the kernel's trailing newline. */
typedef struct MtdPartInfo {
  uint32_t size;
  uint32_t subpagesize;
  uint32_t writesize; /* page size */
  uint32_t erasesize; /* erase block size */
  uint32_t numeraseregions;
  uint32_t oobsize; /* spare bytes per page */
  uint32_t flags;
  char type[64];
  char name[64];
  uint32_t index; /* the MTD number N */
  uint32_t offset; /* start of the partition on the chip */
  uint16_t dev_major;
  uint16_t dev_minor;
  uint32_t bad_blocks;
  uint32_t bbt_blocks;
  uint32_t ecc_failures;
  uint32_t ecc_step_size;
  uint32_t ecc_strength;
  uint32_t bitflip_threshold;
  uint32_t corrected_bits;
} MtdPartInfo;

/* MTD number of the first /proc/mtd partition whose name starts with
 * `name`; -1 when none does or on error. */
int Mtd_GetPartIndex(const char *name);
/* Copies the text of attribute `item` of mtd<index> (no terminator added);
 * the number of bytes, or -1. The text must fit in buf_len - 1 bytes. */
int Mtd_ReadPartInfoItem(int index, const char *item, char *buf, int buf_len);
/* The attribute read as a decimal number, or -1. */
int Mtd_GetPartInfoIntItem(int index, const char *item);
/* The attribute read as a "0x" hexadecimal number, or -1. */
int Mtd_GetPartInfoHexItem(int index, const char *item);
/* Clears buf and copies the attribute text into it, terminated; its length,
 * or -1. */
int Mtd_GetPartInfoStringItem(int index, const char *item, char *buf, int buf_len);
/* Fills *info from the attributes of mtd<index>; 0, or -1 on invalid
 * arguments. Attributes that cannot be read stay at -1 or empty. */
int Mtd_GetPartInfoByIndex(int index, MtdPartInfo *info);
/* The partition's ECC statistics from sysfs (-1 for an unreadable one); 0,
 * or -1 for a null out pointer. */
int Mtd_GetEccStatsByIndex(int index, struct mtd_ecc_stats *stats);

/* ---- Item table and raw I/O ---------------------------------------------- */

/* An open partition. */
typedef struct MtdItem {
  int fd; /* /dev/mtd<N>, read-write */
  MtdPartInfo part;
} MtdItem;

#define MTD_ITEM_SLOTS 4
/* Open partitions; a null slot is free. */
extern MtdItem *Mtd_pItems[MTD_ITEM_SLOTS];

/* Geometry of an open partition. */
typedef struct NandInfo {
  uint32_t Size;
  uint32_t BlockSize;
  uint32_t SpareSize;
  uint32_t PageSize;
  uint32_t StartAddr; /* always 0 */
} NandInfo;

/* Stores the item in the first free slot: 1, or 0 when all are taken. */
int Mtd_AddItem(MtdItem *item);
/* Clears the item's slot: 1, or 0 when it is in none. */
int Mtd_DelItem(MtdItem *item);
/* The item of MTD number `id` in the lowest slot, or null. */
MtdItem *Mtd_GetItem(int id);

/* Opens the partition whose name starts with `name`: its MTD number, or
 * 255. A partition already open is shared: the open counts on its item,
 * so the four slots hold four distinct partitions. */
unsigned char Mtd_Open(const char *name);
/* Releases one open of `id`; the last one takes the item out of the table
 * and closes it once no call is using it: 1, or 0 when there is none. */
int Mtd_Close(int id);
/* Fills *info with the partition's geometry: 1, or 0. */
int Mtd_GetInfo(int id, NandInfo *info);
/* Stores the partition's start on the chip: 1, or 0. */
int mtd_GetAbsOffset(int id, uint32_t *offset);

/* Reads len bytes at offset: len, or 0. Uncorrectable ECC errors are logged
 * and the data returned as read. */
uint32_t Mtd_Read(int id, uint32_t offset, void *buf, uint32_t len);
/* Copies up to len spare bytes of the page holding offset: the count (at
 * most the spare size), or 0. */
uint32_t Mtd_ReadSpare(int id, uint32_t offset, void *buf, uint32_t len);
/* Erases the whole blocks of [offset, offset + len): 1, or 0 (blocks before
 * a failing one stay erased). */
int Mtd_Erase(int id, uint32_t offset, uint32_t len);
/* 1 when every byte is 0xFF (also for len 0), else 0. */
int Mtd_IsDataEmpty(const void *buf, uint32_t len);
/* 1 when the flash range reads as all 0xFF, else 0. */
int Mtd_IsEmpty(int id, uint32_t offset, uint32_t len);
/* Writes at most one page of data together with spare bytes (data may be
 * null for spare bytes only): 1, or 0. */
int Mtd_WiteWithSpare(int id, uint32_t offset, const void *data, uint32_t data_len, const void *spare,
                      uint32_t spare_len);
/* Writes len bytes at a page-aligned offset into erased flash, a partial
 * last page padded with 0xFF: len, or 0. All-0xFF data is not written. */
uint32_t Mtd_Write(int id, uint32_t offset, const void *data, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_MTD_H */
