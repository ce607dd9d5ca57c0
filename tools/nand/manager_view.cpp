/*
 * Builds a snapshot of the manager's state from two handles on one partition: the managed one
 * supplies the table held in memory, the plain one reads the stored copies from flash.
 * read_manager_view turns the table's addresses into partition block numbers, lists the remap
 * entries, then has read_copy check each stored copy against that table. The methods of the view
 * and its parts answer from the snapshot alone and read no flash.
 */
#include "tools/nand/manager_view.h"

#include <string.h>

#include <algorithm>

#include "tools/cli/session.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

constexpr uint8_t kMagic = 0xEE;
constexpr uint8_t kFormat = 1;
constexpr uint32_t kCopies = 4;
constexpr uint8_t kRemap = 2;

// XOR of the half-open range [from, to), so passing the total length covers the last byte.
uint8_t xor_of(const uint8_t* bytes, size_t from, size_t to) {
  uint8_t x = 0;
  for (size_t i = from; i < to; ++i) x ^= bytes[i];
  return x;
}

// Reads copy `copy` at partition block `block` and checks it against the
// table in force `live` (whose descriptor bytes 8-27 it must carry).
TableCopy read_copy(const NandPartition& plain, const NandBbmInfo& live, uint32_t copy, uint32_t block) {
  TableCopy c;
  c.copy = copy;
  c.block = block;
  const uint32_t total = TNandBbm_GetInfoTotalLen(&live);
  const uint32_t ps = plain.geometry().PageSize;
  // Rounds the table length up to whole pages, so the read covers full pages: 2100 bytes with
  // 2048-byte pages become 4096.
  std::vector<uint8_t> bytes((total + ps - 1) / ps * ps);
  if (kqhal_NandRead(plain.handle(), block * plain.block_size(), bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      bytes.size())
    return c;
  c.written = !std::all_of(bytes.begin(), bytes.begin() + ps, [](uint8_t b) { return b == 0xFF; });
  // Taken before the checks, so a copy that fails them still reports its number. memcpy avoids an
  // unaligned or aliased access into the byte buffer.
  memcpy(&c.generation, bytes.data() + 4, sizeof c.generation);
  const auto* live_bytes = reinterpret_cast<const uint8_t*>(&live);
  // Byte 2 covers everything from byte 3 to the table's end, and byte 1 covers bytes 2 to 31, byte
  // 2 included. An erased copy already fails on its first byte, 0xFF.
  c.valid = bytes[0] == kMagic && bytes[3] == kFormat && memcmp(bytes.data() + 8, live_bytes + 8, 20) == 0 &&
            bytes[1] == xor_of(bytes.data(), 2, 32) && bytes[2] == xor_of(bytes.data(), 3, total) && c.generation > 0;
  // Several copies can be current at once, since each valid one with the generation in force
  // qualifies.
  c.current = c.valid && c.generation == live.PageId;
  return c;
}

}  // namespace

std::string TableCopy::state_text() const {
  if (valid) return "generation " + std::to_string(generation) + (current ? " (in force)" : "");
  return written ? "damaged or foreign" : "erased";
}

const SpareBlock* ManagerView::spare_of(uint32_t block) const {
  // Only entries in the remap state count; a free or retired entry may hold a number that happens
  // to match. The pointer refers into `spares` and lasts only while that vector is unchanged.
  for (const SpareBlock& s : spares) {
    if (s.state == kRemap && s.logical_block == block) return &s;
  }
  return nullptr;
}

ManagerView read_manager_view(const NandPartition& managed, const NandPartition& plain) {
  const NandBbmInfo* t = managed.table();
  if (!t) throw ToolError("the bad-block manager holds no table for \"" + managed.name() + "\"");
  ManagerView v;
  v.generation = t->PageId;
  v.version = t->Ver;
  v.region_offset = t->BegAddr;
  v.region_length = t->Len;
  v.block_size = t->BlockSize;
  v.page_size = t->PageSize;
  v.remapped_count = t->BadBlkCnt;
  // The table's addresses count from the chip's start, not the region's, so BegAddr comes off
  // first: (0x6E0000 - 0x100000) / 0x20000 is block 47.
  v.first_spare_block = (TNandBbm_GetMapRegionBegAddr(t) - t->BegAddr) / t->BlockSize;
  v.first_copy_block = (TNandBbm_GetSaveRegionBegAddr(t) - t->BegAddr) / t->BlockSize;
  // Logical blocks are numbered from 0 up to the first spare, so that spare's number is also their
  // count.
  v.logical_blocks = v.first_spare_block;
  for (uint16_t i = 0; i < t->ReMapBlkCnt; ++i) {
    const NandBbmReMapBlk& e = t->ReMapBlk[i];
    v.spares.push_back({i, v.first_spare_block + i, e.State, e.Flag, e.LBlk});
  }
  for (uint32_t k = 0; k < kCopies; ++k) v.copies.push_back(read_copy(plain, *t, k, v.first_copy_block + k));
  return v;
}

nlohmann::json ManagerView::json() const {
  nlohmann::json spare_list = nlohmann::json::array(), copy_list = nlohmann::json::array();
  for (const SpareBlock& s : spares) {
    nlohmann::json j{{"entry", s.entry}, {"block", s.block},
                     {"state", s.state}, {"state_text", TNandBbm_GetStateStr(s.state)},
                     {"flag", s.flag},   {"flag_text", hex_text(s.flag)}};
    // A free spare stands for no block, so the key is left out instead of showing a meaningless
    // number.
    if (s.state != 0) j["logical_block"] = s.logical_block;
    spare_list.push_back(j);
  }
  for (const TableCopy& c : copies) {
    copy_list.push_back({{"copy", c.copy}, {"block", c.block}, {"written", c.written}, {"valid", c.valid},
                         {"generation", c.generation}, {"current", c.current}});
  }
  return {{"generation", generation},       {"version", version},
          {"region_offset", region_offset}, {"region_length", region_length},
          {"block_size", block_size},       {"page_size", page_size},
          {"remapped_count", remapped_count}, {"logical_blocks", logical_blocks},
          {"spares", spare_list},           {"copies", copy_list}};
}

}  // namespace kqhal::tools
