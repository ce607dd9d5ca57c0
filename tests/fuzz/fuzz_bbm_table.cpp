// Bad-block table copies of any content in the save region of a fresh
// manager's region: registering the region must load a table whose every
// translation stays inside the region's logical part or its spares, or
// refuse; a managed write and read through whatever was loaded must agree;
// everything the manager allocated is released by its de-initialisation.
//
// The manager reaches the flash only through its callback table, so the
// target hands it one over a flash in memory that behaves as the MTD layer
// does (reads anywhere, programs only into erased pages, whole-block
// erases): each input then costs the manager's own work, not a simulated
// board's.
//
// Input: byte 0 chooses the copies whose two checksums the target puts
// right (bit k for copy k), so that table contents beyond the checksums are
// reached; byte 1 picks the logical block written; the rest, cut at each
// 0xFF 0x00 pair, is the first page of copies 0 to 3.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nandbbm.h"

namespace {

constexpr int kFlashId = 11;
constexpr uint32_t kPage = 2048;
constexpr uint32_t kSpare = 64;
constexpr uint32_t kPagesPerBlock = 4;
constexpr uint32_t kBlock = kPage * kPagesPerBlock;
constexpr uint32_t kBlocks = 200;     // the region: 194 logical blocks,
constexpr uint32_t kLogical = 194;    // 2 spares, 4 table copies
constexpr uint32_t kSaveBlock = 196;
constexpr uint32_t kSize = kBlocks * kBlock;

// The flash in memory, and what the manager holds of the heap.
struct Flash {
  std::vector<uint8_t> data = std::vector<uint8_t>(kSize, 0xFF);
  std::vector<uint8_t> spare = std::vector<uint8_t>(kBlocks * kPagesPerBlock * kSpare, 0xFF);
  std::vector<bool> dirty = std::vector<bool>(kBlocks, false);  // blocks changed since the last reset
  long allocations = 0;

  // Every block reads erased again.
  void reset() {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (dirty[b]) erase_block(b);
    }
  }
  void erase_block(uint32_t b) {
    std::fill_n(data.begin() + b * kBlock, kBlock, 0xFF);
    std::fill_n(spare.begin() + b * kPagesPerBlock * kSpare, kPagesPerBlock * kSpare, 0xFF);
    dirty[b] = false;
  }
  bool erased(uint32_t addr, uint32_t len) const {
    return std::all_of(data.begin() + addr, data.begin() + addr + len, [](uint8_t b) { return b == 0xFF; });
  }
};

Flash g_flash;  // the callbacks take no context

bool in_flash(int id, uint32_t addr, uint32_t len) { return id == kFlashId && uint64_t{addr} + len <= kSize; }

uint32_t read(int id, uint32_t addr, void* buf, uint32_t len) {
  if (id != kFlashId || addr >= kSize) return 0;
  const uint32_t n = std::min(len, kSize - addr);
  memcpy(buf, &g_flash.data[addr], n);
  return n;
}

uint32_t read_spare(int id, uint32_t addr, void* buf, uint32_t len) {
  if (id != kFlashId || addr >= kSize) return 0;
  const uint32_t n = std::min(len, kSpare);
  memcpy(buf, &g_flash.spare[addr / kPage * kSpare], n);
  return n;
}

// As Mtd_Write: a page-aligned range of erased pages, the last page padded.
uint32_t write(int id, uint32_t addr, const void* data, uint32_t len) {
  const uint32_t padded = (len + kPage - 1) / kPage * kPage;
  if (!data || len == 0 || addr % kPage || !in_flash(id, addr, padded) || !g_flash.erased(addr, padded)) return 0;
  memcpy(&g_flash.data[addr], data, len);
  for (uint32_t b = addr / kBlock; b <= (addr + padded - 1) / kBlock; ++b) g_flash.dirty[b] = true;
  return len;
}

// As Mtd_WiteWithSpare: at most one page of data into an erased page, and
// spare bytes programmed (bits cleared) into the page's spare area.
int write_with_spare(int id, uint32_t addr, const void* data, uint32_t len, const void* spare, uint32_t spare_len) {
  const uint32_t page = addr / kPage * kPage;
  if ((!data && !spare) || len > kPage || spare_len > kSpare || !in_flash(id, page, kPage)) return 0;
  if (data && len) {
    if (!g_flash.erased(page, kPage)) return 0;
    memcpy(&g_flash.data[addr], data, std::min(len, page + kPage - addr));
  }
  const auto* bytes = static_cast<const uint8_t*>(spare);
  for (uint32_t i = 0; spare && i < spare_len; ++i) g_flash.spare[addr / kPage * kSpare + i] &= bytes[i];
  g_flash.dirty[addr / kBlock] = true;
  return 1;
}

int erase_region(int id, uint32_t addr, uint32_t len) {
  if (addr % kBlock || len % kBlock || len == 0 || !in_flash(id, addr, len)) return 0;
  for (uint32_t b = addr / kBlock; b < (addr + len) / kBlock; ++b) g_flash.erase_block(b);
  return 1;
}

void* allocate(uint32_t size) {
  ++g_flash.allocations;
  return malloc(size);
}

void release(void* p) {
  --g_flash.allocations;
  free(p);
}

const NandBbmCallBack kCallbacks = {read, read_spare, write, write_with_spare, nullptr, erase_region, allocate, release};

// Puts HeadCheck (XOR of bytes 2-31) and InfoCheck (XOR of bytes 3 to the
// table's end, as its ReMapBlkCnt gives it) right, as far as the page holds.
void fix_checksums(std::string& page) {
  if (page.size() < 32) return;
  auto* b = reinterpret_cast<uint8_t*>(page.data());
  const uint32_t entries = b[30] | (b[31] << 8);
  const size_t total = std::min<size_t>(32 + 4 * size_t{entries}, page.size());
  uint8_t info = 0;
  for (size_t i = 3; i < total; ++i) info ^= b[i];
  b[2] = info;
  uint8_t head = 0;
  for (size_t i = 2; i < 32; ++i) head ^= b[i];
  b[1] = head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 2) return 0;
  const uint8_t fix = data[0];
  const uint32_t lblk = data[1] % kLogical;
  auto copies = fuzz::split_input(data + 2, size - 2, 4);
  g_flash.reset();
  for (size_t k = 0; k < copies.size(); ++k) {
    std::string& page = copies[k];
    if (page.size() > kPage) page.resize(kPage);
    if (fix & (1u << k)) fix_checksums(page);
    memcpy(&g_flash.data[(kSaveBlock + k) * kBlock], page.data(), page.size());
    g_flash.dirty[kSaveBlock + k] = true;
  }

  // What a managed open of "raw" does with the manager.
  nandbbm_Init();
  nandbbm_RegisterCallBack(&kCallbacks);
  const RegionInfo region = {kFlashId, 1, {0, 0}, kBlock, kPage, 0, kSize};
  if (nandbbm_AddFlashRegion(&region)) {
    if (nandbbm_GetFlashRegionRealLen(kFlashId, 0) != kLogical * kBlock) abort();
    const NandBbmInfo* table = TNandBbm_GetInfo(kFlashId, 0, 1);
    if (!table) abort();
    for (uint32_t b = 0; b < kLogical; ++b) {
      const uint32_t phys = TNandBbm_GetPhyAddr(table, b * kBlock);
      if (phys != 0xFFFFFFFFu && phys >= kSaveBlock * kBlock) abort();
    }
    std::vector<uint8_t> page(kPage), back(kPage);
    for (uint32_t i = 0; i < kPage; ++i) page[i] = static_cast<uint8_t>(i * 13 + lblk);
    const uint32_t at = lblk * kBlock;
    nandbbm_FlashEraseRegion(kFlashId, at, kBlock);
    if (nandbbm_FlashWriteData(kFlashId, at, page.data(), kPage) == kPage) {
      if (nandbbm_FlashReadData(kFlashId, at, back.data(), kPage) != kPage || back != page) abort();
    }
  }
  nandbbm_Deinit();
  if (g_flash.allocations != 0) abort();  // the regions and every scratch buffer released
  return 0;
}
