// The current "sys.info" record as the library reads it, for the commands
// that show it or base an edit on it, and the one message all of them give
// when there is none.
#pragma once

#include <stdint.h>

#include <optional>

#include "kqhal_system.h"

namespace kqhal::tools {

// What every command says of a "sys.info" partition (or image) without a
// valid record: erased, damaged, or unreadable.
inline constexpr const char kNoRecord[] = "no valid \"sys.info\" record";

// Reads the current record into `header` and `param`: true when a valid
// one was found. Throws ToolError when the partition cannot be opened.
bool read_current_record(SysInfoHeader& header, SysInfoParam& param);

// The chip address of "raw" (where the staged image's offsets count from),
// or nothing when the board has no "raw".
std::optional<uint32_t> raw_start();

}  // namespace kqhal::tools
