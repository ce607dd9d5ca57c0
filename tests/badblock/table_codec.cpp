/*
 * Converts a Table to its stored byte image and back for the tests. Encoding fills in the fields
 * first and then seals them with two nested XOR checks; decoding verifies both checks before it
 * builds a result. Integers are put together byte by byte, so the image does not depend on the
 * host's byte order.
 */
#include "table_codec.h"

namespace kqhal::bbm_test {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

uint32_t get16(std::span<const uint8_t> b, size_t at) { return b[at] | uint32_t{b[at + 1]} << 8; }
uint32_t get32(std::span<const uint8_t> b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

uint8_t xor_of(std::span<const uint8_t> b, size_t from, size_t to) {
  uint8_t x = 0;
  for (size_t i = from; i < to; ++i) x ^= b[i];
  return x;
}

}  // namespace

std::vector<uint8_t> encode_table(const Table& t) {
  std::vector<uint8_t> b(32 + 4 * t.entries.size(), 0);
  b[0] = 0xEE;
  b[3] = 1;
  put32(b, 4, t.page_id);
  b[8] = t.region.flash_id;
  b[9] = t.region.region_ver;
  put32(b, 12, t.region.block_size);
  put32(b, 16, t.region.page_size);
  put32(b, 20, t.region.beg_addr);
  put32(b, 24, t.region.len);
  put16(b, 28, t.bad_blk_cnt);
  put16(b, 30, static_cast<uint32_t>(t.entries.size()));
  for (size_t i = 0; i < t.entries.size(); ++i) {
    b[32 + 4 * i] = t.entries[i].state;
    b[33 + 4 * i] = t.entries[i].flag;
    put16(b, 34 + 4 * i, t.entries[i].lblk);
  }
  // The order matters: the head check covers byte 2, so the info check must be in place first.
  b[2] = xor_of(b, 3, b.size());
  b[1] = xor_of(b, 2, 32);
  return b;
}

std::optional<Table> decode_table(std::span<const uint8_t> b) {
  if (b.size() < 32 || b[0] != 0xEE || b[3] != 1 || xor_of(b, 2, 32) != b[1]) return std::nullopt;
  // The count lies in the head range verified above, so it can size the second check: 3 entries
  // give 44 bytes. Bytes past total are ignored.
  size_t count = get16(b, 30), total = 32 + 4 * count;
  if (b.size() < total || xor_of(b, 3, total) != b[2]) return std::nullopt;
  Table t;
  t.page_id = get32(b, 4);
  t.region = {b[8], b[9], get32(b, 12), get32(b, 16), get32(b, 20), get32(b, 24)};
  t.bad_blk_cnt = static_cast<uint16_t>(get16(b, 28));
  for (size_t i = 0; i < count; ++i) {
    t.entries.push_back({b[32 + 4 * i], b[33 + 4 * i], static_cast<uint16_t>(get16(b, 34 + 4 * i))});
  }
  return t;
}

}  // namespace kqhal::bbm_test
