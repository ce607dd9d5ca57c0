// The software Hamming ECC of the Linux NAND core (nand_ecc_sw_hamming), as
// the simulated chip computes and checks it.
//
// One code of 3 bytes protects one ECC step of 256 or 512 data bytes. It
// holds the line parities (two per address bit of the byte index) and six
// column parities (two per address bit of the bit index), every bit
// inverted, so an erased step (all 0xFF) has the code FF FF FF. Byte order
// is the kernel's default (not the SmartMedia order): code[0] holds the
// parities of the high byte-address bits, code[1] those of the low ones,
// code[2] the column parities in bits 7..2 (and for 512-byte steps the
// parities of byte-address bit 8 in bits 1..0; else bits 1..0 are 1).
//
// Checking a step against its stored code: no difference is clean; a
// difference with exactly one bit of every parity pair set is one flipped
// data bit, which is corrected in place; a difference of a single bit is a
// flip in the stored code (corrected, the data is right); anything else is
// uncorrectable and the data stays as read.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kqhal::sim {

constexpr uint32_t kEccCodeBytes = 3;

// Computes the code of `step_size` (256 or 512) bytes into code[0..2].
void hamming_compute(const uint8_t* data, uint32_t step_size, uint8_t code[3]);

enum class EccResult { kClean, kCorrected, kUncorrectable };

// Checks `data` against `stored` and corrects one flipped data bit in place.
EccResult hamming_correct(uint8_t* data, uint32_t step_size, const uint8_t stored[3]);

}  // namespace kqhal::sim
