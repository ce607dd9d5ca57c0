// Logging of the mtd unit: "[LOG]" lines that name the unit "mtd".
#pragma once

#include <stdint.h>

#include "core/unit_log.h"

#define MTD_ERR(...) KQHAL_UNIT_ERR("mtd", __VA_ARGS__)
#define MTD_INFO(...) KQHAL_UNIT_INFO("mtd", __VA_ARGS__)

namespace kqhal::mtd {

// A pointer as the messages print it with "0x%x": its value on the 32-bit
// board, the low 32 bits on a 64-bit host.
inline unsigned ptr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace kqhal::mtd
