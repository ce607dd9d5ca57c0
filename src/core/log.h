// The logging routine of the storage and platform side.
#pragma once

namespace kqhal::core {

enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kNorm = 3, kCheck = 4, kErr = 5 };

inline constexpr const char kVersionTag[] = "V2.1.08(R)";
// The build date and time of the library ("Oct  9 2024", "16:51:15").
extern const char kBuildDate[];
extern const char kBuildTime[];

}  // namespace kqhal::core

extern "C" int hal_debug(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
