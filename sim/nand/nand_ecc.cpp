#include "sim/nand/nand_ecc.h"

#include <bit>

namespace kqhal::sim {
namespace {

// Number of byte-address bits of a step: 8 for 256 bytes, 9 for 512.
uint32_t address_bits(uint32_t step_size) { return step_size == 512 ? 9 : 8; }

// The parity bits before inversion: bit 2k of `lines` is the parity of the
// bytes whose index has bit k clear, bit 2k+1 of those with bit k set;
// likewise `columns` for the three bit-index bits.
void parities(const uint8_t* data, uint32_t step_size, uint32_t& lines, uint32_t& columns) {
  lines = 0;
  uint8_t column_xor = 0;
  for (uint32_t i = 0; i < step_size; ++i) {
    column_xor ^= data[i];
    if (std::popcount(data[i]) & 1) {
      for (uint32_t k = 0; k < address_bits(step_size); ++k) lines ^= 1u << (2 * k + ((i >> k) & 1));
    }
  }
  columns = 0;
  for (uint32_t bit = 0; bit < 8; ++bit) {
    if (!((column_xor >> bit) & 1)) continue;
    for (uint32_t k = 0; k < 3; ++k) columns ^= 1u << (2 * k + ((bit >> k) & 1));
  }
}

// The 24 code bits as one word: line pairs 0-7 in bits 0-15, column pairs in
// bits 16-21, line pair 8 (512-byte steps) in bits 22-23.
uint32_t pack(uint32_t lines, uint32_t columns) {
  return (lines & 0xFFFF) | (columns << 16) | ((lines >> 16) << 22);
}

void to_code(uint32_t word, uint32_t step_size, uint8_t code[3]) {
  uint32_t lines_low = word & 0xFF, lines_high = (word >> 8) & 0xFF;
  uint32_t columns = (word >> 16) & 0x3F, line8 = (word >> 22) & 3;
  code[0] = static_cast<uint8_t>(~lines_high);
  code[1] = static_cast<uint8_t>(~lines_low);
  code[2] = static_cast<uint8_t>(~((columns << 2) | (step_size == 512 ? line8 : 0)));
}

uint32_t from_code(const uint8_t code[3], uint32_t step_size) {
  uint32_t lines_high = static_cast<uint8_t>(~code[0]), lines_low = static_cast<uint8_t>(~code[1]);
  uint32_t c2 = static_cast<uint8_t>(~code[2]);
  uint32_t word = lines_low | (lines_high << 8) | ((c2 >> 2) << 16);
  if (step_size == 512) word |= (c2 & 3) << 22;
  return word;
}

// Odd bits of each pair, gathered: the index the pairs point at.
uint32_t odd_bits(uint32_t pairs, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t k = 0; k < count; ++k) value |= ((pairs >> (2 * k + 1)) & 1) << k;
  return value;
}

}  // namespace

void hamming_compute(const uint8_t* data, uint32_t step_size, uint8_t code[3]) {
  uint32_t lines, columns;
  parities(data, step_size, lines, columns);
  to_code(pack(lines, columns), step_size, code);
}

EccResult hamming_correct(uint8_t* data, uint32_t step_size, const uint8_t stored[3]) {
  uint8_t computed[3];
  hamming_compute(data, step_size, computed);
  uint32_t diff = from_code(stored, step_size) ^ from_code(computed, step_size);
  if (diff == 0) return EccResult::kClean;
  uint32_t pairs = step_size == 512 ? 12 : 11;
  uint32_t mask = 0;
  for (uint32_t k = 0; k < pairs; ++k) mask |= 1u << (2 * k);
  // One data bit flipped moves exactly one parity of every pair.
  if (((diff ^ (diff >> 1)) & mask) == mask) {
    uint32_t lines = (diff & 0xFFFF) | (((diff >> 22) & 3) << 16);
    uint32_t byte = odd_bits(lines, address_bits(step_size));
    uint32_t bit = odd_bits(diff >> 16, 3);
    data[byte] ^= static_cast<uint8_t>(1u << bit);
    return EccResult::kCorrected;
  }
  if (std::popcount(diff) == 1) return EccResult::kCorrected;  // the stored code took the flip
  return EccResult::kUncorrectable;
}

}  // namespace kqhal::sim
