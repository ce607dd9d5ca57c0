// Sector transfers at the current position of the handle's descriptor.
#pragma once

#include <stdint.h>

namespace kqhal::block {

// Request number of the board storage driver's state query after a failed
// transfer; the driver fills a signed 32-bit value.
inline constexpr unsigned long kDriverStateRequest = 0x5400;

}  // namespace kqhal::block
