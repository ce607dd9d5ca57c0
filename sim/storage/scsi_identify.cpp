#include "sim/storage/scsi_identify.h"

#include <algorithm>

namespace kqhal::sim {
namespace {

void put_word(std::array<uint8_t, 512>& data, unsigned word, uint16_t value) {
  data[2 * word] = static_cast<uint8_t>(value & 0xFF);
  data[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void put_ata_string(std::array<uint8_t, 512>& data, unsigned word, unsigned words, const std::string& text) {
  for (unsigned i = 0; i < 2 * words; ++i) {
    const uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    // Character 2k goes into the high byte of the word, 2k+1 into the low.
    data[2 * word + (i ^ 1u)] = c;
  }
}

std::array<uint8_t, 512> identify_data(const AtaIdentity& identity, uint64_t sectors, uint32_t logical_sector_size) {
  if (identity.raw) return *identity.raw;
  std::array<uint8_t, 512> data{};
  put_word(data, 0, 0x0040);  // ATA device, fixed medium
  put_ata_string(data, 10, 10, identity.serial);
  put_ata_string(data, 23, 4, identity.firmware);
  put_ata_string(data, 27, 20, identity.model);
  put_word(data, 47, 0x8001);  // READ/WRITE MULTIPLE of one sector
  put_word(data, 49, 0x0300);  // LBA and DMA supported
  put_word(data, 53, 0x0006);  // words 64-70 and 88 valid
  const uint64_t lba28 = std::min<uint64_t>(sectors, 0x0FFFFFFF);
  put_word(data, 60, static_cast<uint16_t>(lba28 & 0xFFFF));
  put_word(data, 61, static_cast<uint16_t>(lba28 >> 16));
  put_word(data, 80, 0x01F0);  // ATA8-ACS down to ATA/ATAPI-4
  put_word(data, 83, 0x4400);  // 48-bit address feature set supported
  put_word(data, 86, 0x0400);  // 48-bit address feature set enabled
  for (unsigned i = 0; i < 4; ++i) put_word(data, 100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
  if (logical_sector_size > 512) {
    // Word 106 valid, logical sector longer than 256 words; words 117-118
    // give its size in words.
    put_word(data, 106, 0x5000);
    const uint32_t words = logical_sector_size / 2;
    put_word(data, 117, static_cast<uint16_t>(words & 0xFFFF));
    put_word(data, 118, static_cast<uint16_t>(words >> 16));
  } else {
    put_word(data, 106, 0x4000);
  }
  put_word(data, 217, identity.rotation_rate);
  // Integrity word: signature A5h, then the byte that makes all 512 bytes
  // sum to zero.
  data[510] = 0xA5;
  uint8_t sum = 0;
  for (unsigned i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  data[511] = static_cast<uint8_t>(-sum);
  return data;
}

}  // namespace kqhal::sim
