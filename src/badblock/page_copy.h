// Putting a block's pages onto another block. Each page goes with the
// first 16 spare bytes of its page through the callback layer's
// page-and-spare write (retried in place only while the destination holds
// nothing else, write_recovery.h), the bad-block marker bytes erased; pages
// entirely 0xFF in data and spare are skipped.
#pragma once

#include <stdint.h>

#include "nandbbm.h"

namespace kqhal::bbm {

// Copies bytes [from, from + len) of block `src` to the same place in
// block `dest`. False when a page could not be written.
bool copy_pages(const NandBbmInfo& info, uint32_t src, uint32_t dest, uint32_t from, uint32_t len);

}  // namespace kqhal::bbm
