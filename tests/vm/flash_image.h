// A saved image of the guest's flash, so that its contents outlive a reload
// of the NAND driver (nandsim starts erased every time it is loaded, its
// cache_file included). The guest's /init saves, reloads the driver and
// restores between the two runs of the test program; see guest_init.sh.
#pragma once

#include <string>

namespace kqhal::vm {

// Writes every programmed page (data and spare bytes as stored, without
// ECC) of the writable MTD partitions 0..last_index into `image`, and the
// chip block numbers whose bad-block marker (spare byte 0 of page 0 or 1)
// is set, comma-separated, into `bad_blocks`: the blocks the kernel's
// marker scan finds bad when the chip is attached again. True on success.
bool save_flash_image(const std::string& image, const std::string& bad_blocks, int last_index);

// Programs the saved pages back, exactly as stored; a page the chip
// refuses is reported and skipped. True unless the image cannot be read.
bool restore_flash_image(const std::string& image);

}  // namespace kqhal::vm
