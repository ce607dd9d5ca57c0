#include "badblock/mtd_callbacks.h"

#include <stddef.h>

#include "mtd.h"
#include "os/kernel.h"

namespace kqhal::bbm {
namespace {

constexpr int kRawFlashId = 11;
constexpr int kRawMtdNumber = 15;

// Mtd_Read's result: len, or 0.
uint32_t BbmMtdRead(int id, uint32_t addr, void* buf, uint32_t len) {
  return Mtd_Read(mtd_number(id), addr, buf, len);
}

// Mtd_ReadSpare's result: the spare bytes copied, or 0.
uint32_t BbmMtdReadSpare(int id, uint32_t addr, void* buf, uint32_t len) {
  return Mtd_ReadSpare(mtd_number(id), addr, buf, len);
}

// Mtd_Write's result: len, or 0.
uint32_t BbmMtdWrite(int id, uint32_t addr, const void* data, uint32_t len) {
  return Mtd_Write(mtd_number(id), addr, data, len);
}

// 1 when Mtd_WiteWithSpare succeeded, else 0.
int BbmMtdWriteWithSpare(int id, uint32_t addr, const void* data, uint32_t len, const void* spare,
                         uint32_t spare_len) {
  return Mtd_WiteWithSpare(mtd_number(id), addr, data, len, spare, spare_len) ? 1 : 0;
}

// 1 when Mtd_Erase succeeded, else 0.
int BbmMtdErase(int id, uint32_t addr, uint32_t len) { return Mtd_Erase(mtd_number(id), addr, len) ? 1 : 0; }

// The library's allocator (through the kernel boundary): memory or null.
void* BbmMtdMalloc(uint32_t size) { return os::kernel().allocate(alignof(max_align_t), size); }

void BbmMtdFree(void* p) { os::kernel().release(p); }

const NandBbmCallBack kTable = {
    BbmMtdRead, BbmMtdReadSpare, BbmMtdWrite, BbmMtdWriteWithSpare, nullptr, BbmMtdErase, BbmMtdMalloc, BbmMtdFree,
};

}  // namespace

int mtd_number(int flash_id) { return flash_id == kRawFlashId ? kRawMtdNumber : flash_id; }

const NandBbmCallBack& mtd_callbacks() { return kTable; }

}  // namespace kqhal::bbm
