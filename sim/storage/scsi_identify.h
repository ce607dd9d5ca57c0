// The 512 bytes of ATA IDENTIFY DEVICE data a simulated ATA disk returns,
// built from a few settable facts. ATA strings hold two characters per
// 16-bit word, the first in the high byte, so on a little-endian host each
// byte pair of the text appears swapped in memory; they are padded with
// spaces, not terminated.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>

namespace kqhal::sim {

struct AtaIdentity {
  std::string serial = "SIM0000000000000001";  // words 10-19, 20 characters
  std::string firmware = "SIM 1.0";            // words 23-26, 8 characters
  std::string model = "SIM ATA DISK";          // words 27-46, 40 characters
  uint16_t rotation_rate = 7200;               // word 217: 1 = solid state (no rotation)
  // The whole block as given, instead of the one built from the facts.
  std::optional<std::array<uint8_t, 512>> raw;
};

// IDENTIFY DEVICE data for a device of `sectors` logical sectors of
// `logical_sector_size` bytes: general configuration, LBA and 48-bit
// support, the 28- and 48-bit capacities, the logical sector size and the
// integrity word (signature 0xA5 and checksum).
std::array<uint8_t, 512> identify_data(const AtaIdentity& identity, uint64_t sectors, uint32_t logical_sector_size);

// Stores `text` in `words` 16-bit words starting at `word`, ATA style:
// padded with spaces (cut when longer), first character in the high byte.
void put_ata_string(std::array<uint8_t, 512>& data, unsigned word, unsigned words, const std::string& text);

}  // namespace kqhal::sim
