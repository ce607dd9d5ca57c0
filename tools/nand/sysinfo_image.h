// The "sys.info" record decoded for people and scripts: the live record of
// `kqhal sysinfo show` and every slot of a dumped partition image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>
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
// The payload, passwords masked and texts escaped; its "exec" is
// exec_view(p, no raw start).
nlohmann::json param_json(const SysInfoParam& p);

// The exec fields as `exec status` and `sysinfo show` both give them, from
// the record itself, so the two never differ: the flag with what it
// means, the staged image's place labelled as what it is (its chip
// address, as the record keeps it, and its offset in "raw", as the
// library's calls take and give it), and the result the record holds,
// with whether the library reports it yet (only once the image ran: while
// it is staged, kqhal_GetExecRst answers nothing).
// {"flag", "state", "staged", "code_info_type", "address", "offset",
// "result", "result_reported"}; "offset" is null when `raw_start` (the
// chip address of "raw") is not known or no image is staged.
nlohmann::json exec_view(const SysInfoParam& p, std::optional<uint32_t> raw_start);

// "flag 1 (image staged, not run yet), image staged at offset 0x00040000
// in "raw" (chip address 0x001c0000), result 3 (reported once the image
// ran)".
std::string exec_text(const nlohmann::json& view);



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
