// The facade of the bad-block manager: the entries the NAND handle API
// calls. Apart from initialisation and registration each only forwards to
// the table layer's function of the same purpose.
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace {

// The compiler's build date and time, joined by a dash.
constexpr const char kBanner[] = "NANDBBM Compile at " __DATE__ "-" __TIME__ " Version = 0.0.8";

}  // namespace

// Prints the banner, empties the callback table and the region slots.
// Registered regions are forgotten, not released (pair it with
// nandbbm_Deinit). Result: 1.
extern "C" int nandbbm_Init(void) {
  KQHAL_BBM_LOG("%s", kBanner);
  CNandBbm_Init();
  TNandBbm_Init();
  return 1;
}

// Registers a copy of `callbacks`. Result: 1; 0 for null, the previous
// table kept.
extern "C" int nandbbm_RegisterCallBack(const NandBbmCallBack* callbacks) {
  return CNandBbm_RegisterCallBack(callbacks);
}

// Releases the registered regions and empties the slots; the callback table
// stays registered. Result: 1.
extern "C" int nandbbm_Deinit(void) { return TNandBbm_Deinit(); }

// Registers a region and loads its newest valid table. Result: 1, or 0.
extern "C" int nandbbm_AddFlashRegion(const RegionInfo* region) { return TNandBbm_AddFlashRegion(region); }

// RegionVer of the newest valid stored table of such a region, 255 for none.
extern "C" int nandbbm_GetFlashRegionVer(int id, uint32_t beg_addr, uint32_t len, uint32_t block_size,
                                         uint32_t page_size) {
  return TNandBbm_GetFlashRegionVer(id, beg_addr, len, block_size, page_size);
}

// Bytes from addr to the MapRegion start of its region, 0 on error.
extern "C" uint32_t nandbbm_GetFlashRegionRealLen(int id, uint32_t addr) {
  return TNandBbm_GetFlashRegionRealLen(id, addr);
}

// Managed read of logical bytes: len, 0 on failure.
extern "C" uint32_t nandbbm_FlashReadData(int id, uint32_t addr, void* buf, uint32_t len) {
  return TNandBbm_FlashReadData(id, addr, buf, len);
}

// Spare bytes at the translated address: read_spare's result, 0 on invalid
// arguments.
extern "C" uint32_t nandbbm_ReadSpareData(int id, uint32_t addr, void* buf, uint32_t len) {
  return TNandBbm_ReadSpareData(id, addr, buf, len);
}

// Managed write at a page-aligned logical addr: len, 0 on failure.
extern "C" uint32_t nandbbm_FlashWriteData(int id, uint32_t addr, const void* data, uint32_t len) {
  return TNandBbm_FlashWriteData(id, addr, data, len);
}

// Managed write of at most one page with spare bytes: 1, 0 on failure.
extern "C" int nandbbm_WriteDataWithSpare(int id, uint32_t addr, const void* data, uint32_t len, const void* spare,
                                          uint32_t spare_len) {
  return TNandBbm_WriteDataWithSpare(id, addr, data, len, spare, spare_len);
}

// Managed item-list write inside one block: the item total, 0 on failure.
extern "C" uint32_t nandbbm_FlashWriteItemData(int id, uint32_t addr, uint32_t count, const NandBbmItem* items) {
  return TNandBbm_FlashWriteItemData(id, addr, count, items);
}

// Managed erase of whole logical blocks: 1, 0 on failure.
extern "C" int nandbbm_FlashEraseRegion(int id, uint32_t addr, uint32_t len) {
  return TNandBbm_FlashEraseRegion(id, addr, len);
}
