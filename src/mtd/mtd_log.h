// Logging of the mtd unit: "[LOG]" lines that name the unit "mtd".
#pragma once

#include <stdint.h>

#include "core/unit_log.h"

#define MTD_ERR(...) KQHAL_UNIT_ERR("mtd", __VA_ARGS__)
#define MTD_INFO(...) KQHAL_UNIT_INFO("mtd", __VA_ARGS__)
// An error line in the name of `func`, for helpers that speak for a call.
#define MTD_ERR_AS(func, ...) \
  ::kqhal::core::unit_log("mtd", ::kqhal::core::LogLevel::kErr, func, __LINE__, __VA_ARGS__)

namespace kqhal::mtd {

using core::ptr32;

}  // namespace kqhal::mtd
