// Layouts and request numbers the mtd unit shares with applications and with
// the kernel, checked at build time. The kernel's own definitions come from
// <mtd/mtd-abi.h> (through mtd.h); these are the values the board's kernel
// expects.
#include <stddef.h>

#include "mtd.h"

// ---- kernel requests ----
static_assert(MEMERASE == 0x40084d02);
static_assert(ECCGETSTATS == 0x80104d12);
static_assert(MEMWRITE == 0xc0304d18);
#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit board: struct mtd_oob_buf is 12 bytes.
static_assert(MEMWRITEOOB == 0xc00c4d03);
static_assert(MEMREADOOB == 0xc00c4d04);
static_assert(sizeof(struct mtd_oob_buf) == 12);
#else
// A 64-bit host: the pointer in struct mtd_oob_buf makes it 16 bytes, and
// the size is part of the request number.
static_assert(MEMWRITEOOB == 0xc0104d03);
static_assert(MEMREADOOB == 0xc0104d04);
static_assert(sizeof(struct mtd_oob_buf) == 16);
#endif
static_assert(MTD_OPS_PLACE_OOB == 0);

// ---- kernel request records ----
static_assert(sizeof(struct mtd_ecc_stats) == 16);
static_assert(offsetof(struct mtd_ecc_stats, corrected) == 0);
static_assert(offsetof(struct mtd_ecc_stats, failed) == 4);
static_assert(offsetof(struct mtd_ecc_stats, badblocks) == 8);
static_assert(offsetof(struct mtd_ecc_stats, bbtblocks) == 12);
static_assert(sizeof(struct erase_info_user) == 8);
static_assert(offsetof(struct erase_info_user, start) == 0);
static_assert(offsetof(struct erase_info_user, length) == 4);
static_assert(offsetof(struct mtd_oob_buf, start) == 0);
static_assert(offsetof(struct mtd_oob_buf, length) == 4);
static_assert(offsetof(struct mtd_oob_buf, ptr) == 8);
static_assert(sizeof(struct mtd_write_req) == 48);
static_assert(offsetof(struct mtd_write_req, start) == 0);
static_assert(offsetof(struct mtd_write_req, len) == 8);
static_assert(offsetof(struct mtd_write_req, ooblen) == 16);
static_assert(offsetof(struct mtd_write_req, usr_data) == 24);
static_assert(offsetof(struct mtd_write_req, usr_oob) == 32);
static_assert(offsetof(struct mtd_write_req, mode) == 40);

// ---- records shared with applications ----
static_assert(sizeof(MtdPartInfo) == 196);
static_assert(offsetof(MtdPartInfo, size) == 0);
static_assert(offsetof(MtdPartInfo, subpagesize) == 4);
static_assert(offsetof(MtdPartInfo, writesize) == 8);
static_assert(offsetof(MtdPartInfo, erasesize) == 12);
static_assert(offsetof(MtdPartInfo, numeraseregions) == 16);
static_assert(offsetof(MtdPartInfo, oobsize) == 20);
static_assert(offsetof(MtdPartInfo, flags) == 24);
static_assert(offsetof(MtdPartInfo, type) == 28);
static_assert(offsetof(MtdPartInfo, name) == 92);
static_assert(offsetof(MtdPartInfo, index) == 156);
static_assert(offsetof(MtdPartInfo, offset) == 160);
static_assert(offsetof(MtdPartInfo, dev_major) == 164);
static_assert(offsetof(MtdPartInfo, dev_minor) == 166);
static_assert(offsetof(MtdPartInfo, bad_blocks) == 168);
static_assert(offsetof(MtdPartInfo, bbt_blocks) == 172);
static_assert(offsetof(MtdPartInfo, ecc_failures) == 176);
static_assert(offsetof(MtdPartInfo, ecc_step_size) == 180);
static_assert(offsetof(MtdPartInfo, ecc_strength) == 184);
static_assert(offsetof(MtdPartInfo, bitflip_threshold) == 188);
static_assert(offsetof(MtdPartInfo, corrected_bits) == 192);

static_assert(sizeof(MtdItem) == 200);
static_assert(offsetof(MtdItem, fd) == 0);
static_assert(offsetof(MtdItem, part) == 4);
static_assert(sizeof(Mtd_pItems) / sizeof(Mtd_pItems[0]) == 4);

static_assert(sizeof(NandInfo) == 20);
static_assert(offsetof(NandInfo, Size) == 0);
static_assert(offsetof(NandInfo, BlockSize) == 4);
static_assert(offsetof(NandInfo, SpareSize) == 8);
static_assert(offsetof(NandInfo, PageSize) == 12);
static_assert(offsetof(NandInfo, StartAddr) == 16);
