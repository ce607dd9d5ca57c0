// The "[LOG]" line of the NAND-side units (mtd, kqhal_nand, kqhal_system):
//
//   [LOG]<LEVEL>:<message> File=<unit>,Line=<line>,Func=<function>\r\n
//
// printed unfiltered on standard output. The location is that of the
// statement that logs, so callers use the macros, which capture __func__
// and __LINE__ where they are written.
#pragma once

#include <stdint.h>

namespace kqhal::core {

enum class LogLevel { kInfo, kErr };

// One complete line. `fmt` is the caller's message format; the fixed parts
// are written around it, never formatted.
void unit_log(const char* unit, LogLevel level, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The message alone: no level prefix, no location, no line end.
void unit_log_bare(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text for a "%s" argument that may be null.
inline const char* text_or_null(const char* s) { return s ? s : "(null)"; }

// A pointer as the messages print it with "0x%x": its value on the 32-bit
// board, the low 32 bits on a 64-bit host.
inline unsigned ptr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace kqhal::core

#define KQHAL_UNIT_LOG(unit, level, ...) ::kqhal::core::unit_log(unit, level, __func__, __LINE__, __VA_ARGS__)
#define KQHAL_UNIT_ERR(unit, ...) KQHAL_UNIT_LOG(unit, ::kqhal::core::LogLevel::kErr, __VA_ARGS__)
#define KQHAL_UNIT_INFO(unit, ...) KQHAL_UNIT_LOG(unit, ::kqhal::core::LogLevel::kInfo, __VA_ARGS__)
