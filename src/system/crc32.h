// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result inverted), the checksum of the "sys.info" record.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kqhal::sysinfo {

// The CRC-32 of `len` bytes at `data`.
uint32_t crc32(const void* data, size_t len);

}  // namespace kqhal::sysinfo
