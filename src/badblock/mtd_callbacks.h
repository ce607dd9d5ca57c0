// The library's own callback table, which binds the bad-block manager to the
// MTD layer. The manager's region on the "raw" partition carries flash id 11
// and lives on MTD partition 15: every adapter turns 11 into 15 and passes
// any other id on as the MTD number.
#pragma once

#include "nandbbm.h"

namespace kqhal::bbm {

// The table: read, read_spare, write, write_with_spare and erase_region on
// the Mtd_ calls, no write_items, and the library's allocator.
const NandBbmCallBack& mtd_callbacks();

// The MTD number the adapters use for a flash id.
int mtd_number(int flash_id);

}  // namespace kqhal::bbm
