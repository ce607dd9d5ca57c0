#include "core/bbm_log.h"

#include <stdarg.h>
#include <stdio.h>

namespace kqhal::core {

void bbm_log(const char* func, int line, const char* fmt, ...) {
  // One lock over the pieces keeps a line whole when threads log at once.
  flockfile(stdout);
  va_list args;
  va_start(args, fmt);
  vfprintf(stdout, fmt, args);
  va_end(args);
  fprintf(stdout, " Func=%s line=%d\r\n", func, line);
  funlockfile(stdout);
}

}  // namespace kqhal::core
