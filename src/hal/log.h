// The logging routine of the storage and platform side.
#pragma once

namespace kqhal::hal {

enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kNorm = 3, kCheck = 4, kErr = 5 };

#define KQHAL_VERSION_TAG "V2.1.08(R)"
inline constexpr const char kVersionTag[] = KQHAL_VERSION_TAG;

}  // namespace kqhal::hal

extern "C" int hal_debug(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
