#include "core/unit_log.h"

#include <stdarg.h>
#include <stdio.h>

namespace kqhal::core {

void unit_log(const char* unit, LogLevel level, const char* func, int line, const char* fmt, ...) {
  // One lock over the pieces keeps a line whole when threads log at once.
  flockfile(stdout);
  fputs("[LOG]", stdout);
  fputs(level == LogLevel::kErr ? "ERR" : "INFO", stdout);
  fputc(':', stdout);
  va_list args;
  va_start(args, fmt);
  vfprintf(stdout, fmt, args);
  va_end(args);
  fprintf(stdout, " File=%s,Line=%d,Func=%s\r\n", unit, line, func);
  funlockfile(stdout);
}

void unit_log_bare(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vfprintf(stdout, fmt, args);
  va_end(args);
}

}  // namespace kqhal::core
