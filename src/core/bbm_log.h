// The line of the NAND bad-block manager:
//
//   <message> Func=<function> line=<line>\r\n
//
// printed unfiltered on standard output, without a level prefix; the
// message itself begins "NandBbm:", "NandBbmErr:" or "CNandBbm:" (or is the
// banner). The location is that of the statement that logs, so callers use
// the macros, which capture __func__ and __LINE__ where they are written.
#pragma once

namespace kqhal::core {

// One complete line. `fmt` is the caller's message format (arguments beyond
// what it consumes are ignored); the location suffix is written after it,
// never formatted from caller text.
void bbm_log(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace kqhal::core

// A line located at this statement, in this function.
#define KQHAL_BBM_LOG(...) ::kqhal::core::bbm_log(__func__, __LINE__, __VA_ARGS__)
// A line located at this statement, on behalf of the exported routine `func`
// whose behaviour a shared helper carries out (the routine's own __func__,
// captured where it called the helper).
#define KQHAL_BBM_LOG_AS(func, ...) ::kqhal::core::bbm_log(func, __LINE__, __VA_ARGS__)
