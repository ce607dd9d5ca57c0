// Putting a block's pages onto another block: from the block itself, or
// from the pages a retry saved of it. Each page goes with the first 16
// spare bytes of its page through the callback layer's page-and-spare write
// (with its retry), the bad-block marker bytes erased; pages entirely 0xFF
// in data and spare are skipped.
#pragma once

#include <stdint.h>

#include "badblock/block_backup.h"
#include "nandbbm.h"

namespace kqhal::bbm {

// Copies bytes [from, from + len) of block `src` to the same place in
// block `dest`. False when a page could not be written.
bool copy_pages(const NandBbmInfo& info, uint32_t src, uint32_t dest, uint32_t from, uint32_t len);

// Writes the pages of `saved` that lie in [from, from + len) to the same
// place in block `dest`. False when a page could not be written.
bool put_saved_pages(const NandBbmInfo& info, const BlockBackup& saved, uint32_t dest, uint32_t from, uint32_t len);

}  // namespace kqhal::bbm
