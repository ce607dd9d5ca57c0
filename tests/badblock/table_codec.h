// An encoder and decoder of the bad-block manager's stored remap table,
// written from the table format alone (byte offsets, little-endian, the two
// XOR checks), so tests can build stored copies and judge what the library
// wrote without trusting its own code.
//
//   0 Magic 0xEE   1 HeadCheck (XOR of 2..31)   2 InfoCheck (XOR of 3..end)
//   3 Ver 1        4 PageId (u32)               8..27 the region descriptor
//   28 BadBlkCnt (u16)   30 ReMapBlkCnt (u16)   32.. entries: State, Flag, LBlk (u16)
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <vector>

namespace kqhal::bbm_test {

struct Region {
  uint8_t flash_id = 11;
  uint8_t region_ver = 1;
  uint32_t block_size = 0;
  uint32_t page_size = 0;
  uint32_t beg_addr = 0;
  uint32_t len = 0;
};

struct Entry {
  uint8_t state = 0;  // 0 FREE, 1 BAD, 2 REMAP
  uint8_t flag = 0;
  uint16_t lblk = 0;
  bool operator==(const Entry&) const = default;
};

struct Table {
  uint32_t page_id = 0;
  Region region;
  uint16_t bad_blk_cnt = 0;
  std::vector<Entry> entries;
};

// The table's bytes with correct checks (TotalLen = 32 + 4 x entries).
std::vector<uint8_t> encode_table(const Table& table);
// The table in `bytes` when its magic, format and both checks hold and it
// is long enough for its entries; nothing otherwise.
std::optional<Table> decode_table(std::span<const uint8_t> bytes);

}  // namespace kqhal::bbm_test
