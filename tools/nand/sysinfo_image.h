// The "sys.info" record decoded for people and scripts: the live record of
// `kqhal sysinfo show` and every slot of a dumped partition image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kqhal_system.h"

namespace kqhal::tools {

// A password field as every command shows it: "********" when it holds
// one, "" when it is empty, never its characters.
std::string masked_password(const char* field, size_t size);

// A version entry's build time, counted in seconds since 2000-01-01
// 00:00:00, as "2021-06-18 12:00:00" (no time zone).
std::string version_date(uint32_t seconds_since_2000);

nlohmann::json header_json(const SysInfoHeader& h);
// The payload, passwords masked and texts escaped.
nlohmann::json param_json(const SysInfoParam& p);

// One slot's record, checked as a reader checks it: the tag, the length
// and the CRC-32 of bytes 8 to 1331.
struct SlotCheck {
  bool valid = false;
  bool crc_ok = false;  // the stored CRC is that of the bytes
  uint32_t index = 0, crc = 0, computed_crc = 0;
};
SlotCheck check_slot(const uint8_t* record);

// Every `block`-byte slot of `image` (whose size is a whole number of
// blocks, `block` at least one record): {"slots": [{slot, valid, index,
// crc, computed_crc[, param]}], "current": the slot a reader takes, or -1}.
// A reader takes the valid copy with the highest index, the lowest slot
// among equals, and never a copy of index 0.
nlohmann::json decode_sysinfo_image(const uint8_t* image, size_t size, size_t block);

}  // namespace kqhal::tools
