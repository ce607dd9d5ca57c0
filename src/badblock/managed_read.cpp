// Managed reads: logical data split at block boundaries so that each piece
// is translated on its own, and spare reads at the translated address.
// Reads never change the table; ECC trouble is the MTD layer's business.
#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

using kqhal::bbm::for_each_block_piece;
using kqhal::bbm::ptr32;

// Reads `len` bytes (within one block) at the translation of logical
// `addr`, with the region's page size as chunk. Result: the bytes read; 0
// for a table that is not usable (table_usable).
extern "C" uint32_t TNandBbm_FlashReadBlock(const NandBbmInfo* info, int id, uint32_t addr, void* buf,
                                            uint32_t len) {
  if (!kqhal::bbm::table_usable(info)) return 0;
  return CNandBbm_FlashReadData(id, TNandBbm_GetPhyAddr(info, addr), buf, len, info->PageSize);
}

// Reads logical [addr, addr + len), which must lie in a region's logical
// part, in pieces that end at block boundaries. Result: len; 0 for invalid
// arguments or a short piece (logged; the buffer may hold part of the data).
extern "C" uint32_t TNandBbm_FlashReadData(int id, uint32_t addr, void* buf, uint32_t len) {
  const NandBbmInfo* info = TNandBbm_GetInfo(id, addr, len);
  if (len == 0 || !buf || !info) {
    KQHAL_BBM_LOG("NandBbmErr:Read Error,Invaild Param,Id=%d,Addr=0x%x,Buf=0x%x,Len=0x%x", id, addr, ptr32(buf), len);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buf);
  const char* func = __func__;  // the lambda's own would be operator()
  bool whole = for_each_block_piece(info->BlockSize, addr, len, [&](uint32_t done, uint32_t n) {
    if (TNandBbm_FlashReadBlock(info, id, addr + done, out + done, n) == n) return true;
    // The piece's address and what was still outstanding.
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:Read Error,Id=%d,Addr=0x%x,Buf=0x%x,Len=0x%x", id, addr + done, ptr32(buf),
                     len - done);
    return false;
  });
  if (!whole) return 0;
  return len;
}

// The spare bytes of the page holding the translation of logical `addr`.
// Result: what read_spare returned; 0 for invalid arguments (logged).
extern "C" uint32_t TNandBbm_ReadSpareData(int id, uint32_t addr, void* buf, uint32_t len) {
  const NandBbmInfo* info = TNandBbm_GetInfo(id, addr, len);
  if (len == 0 || !buf || !info) {
    KQHAL_BBM_LOG("NandBbmErr:Read Error,Invaild Param,Id=%d,Addr=0x%x,Buf=0x%x,Len=0x%x", id, addr, ptr32(buf), len);
    return 0;
  }
  return CNandBbm_FlashReadSpareData(id, TNandBbm_GetPhyAddr(info, addr), buf, len);
}
