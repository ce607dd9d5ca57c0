/*
 * kqhal_nand: NAND partitions by MTD name, through handles.
 *
 * A handle reaches its partition either directly through the MTD layer
 * (mtd.h) or, for the partition named "raw" when asked for, through the
 * bad-block manager (nandbbm.h), which remaps failing erase blocks. Each
 * handle carries a spin lock held across every flash operation on it.
 *
 * Results: 1 for success and 0 for failure, byte counts or 0 for the data
 * calls, a handle or NULL for the open. Every failure prints one
 * "[LOG]ERR:" line on standard output (File=kqhal_nand).
 */
#ifndef KQHAL_NAND_H
#define KQHAL_NAND_H

#include <stdint.h>

#include "mtd.h" /* NandInfo */

#ifdef __cplusplus
extern "C" {
#endif

/* An open partition; opaque to applications. */
typedef struct NandHandle NandHandle;

/* ---- Spin lock ------------------------------------------------------------
 * A lock word is 0 when free and 1 when held; it has no owner and is not
 * recursive. Each call returns its argument; NULL does nothing. */
int32_t *kqhal_InitLock(int32_t *lock);
/* Spins (compare-and-swap 0 -> 1, full barriers) until the caller holds it. */
int32_t *kqhal_Lock(int32_t *lock);
/* Releases a lock the caller holds; a free lock is left free at once. */
int32_t *kqhal_UnLock(int32_t *lock);

/* ---- Handles --------------------------------------------------------------
 * Every call on a handle takes only one kqhal_NandOpen gave out and no
 * kqhal_NandClose has taken back: any other pointer (closed, never opened,
 * a storage handle) gets the call's invalid-parameter line and 0, nothing
 * is touched and nothing waits. */

/* Opens the partition whose name starts with `name`; with use_bbm 1 (only
 * for "raw") through the bad-block manager. A new handle, or NULL. */
NandHandle *kqhal_NandOpen(const char *name, int use_bbm);
/* The partition's geometry; a managed handle reports the usable length in
 * Size. 1, or 0. */
int kqhal_NandGetInfo(NandHandle *handle, NandInfo *info);
/* The partition's start within the whole flash device. 1, or 0. */
int kqhal_NandGetAbsOffset(NandHandle *handle, uint32_t *offset);
/* Closes the handle and sets *handle to NULL: 1, or 0. */
int kqhal_NandClose(NandHandle **handle);

/* ---- Data ----------------------------------------------------------------- */

/* Bytes read at offset, or 0. */
uint32_t kqhal_NandRead(NandHandle *handle, uint32_t offset, void *buf, uint32_t len);
/* Spare bytes of the page holding offset copied into buf, or 0. */
uint32_t kqhal_NandReadSpare(NandHandle *handle, uint32_t offset, void *buf, uint32_t len);
/* Erases the blocks of [offset, offset + len): 1, or 0. */
int kqhal_NandErase(NandHandle *handle, uint32_t offset, uint32_t len);
/* Writes len bytes into erased flash at a page-aligned offset: len, or 0. */
uint32_t kqhal_NandWrite(NandHandle *handle, uint32_t offset, const void *data, uint32_t len);
/* Writes up to one page of data with spare bytes (data may be NULL): 1, or 0. */
int kqhal_NandWriteWithSpare(NandHandle *handle, uint32_t offset, const void *data, uint32_t data_len,
                             const void *spare, uint32_t spare_len);

#ifdef __cplusplus
}
#endif

#endif /* KQHAL_NAND_H */
