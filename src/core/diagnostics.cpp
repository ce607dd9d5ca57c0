// Small diagnostic calls applications use directly: the version banner, a
// hexadecimal dump and a millisecond tick.
#include <stdio.h>
#include <time.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"

namespace kqhal::core {
// The compiler's date and time of the build, e.g. "Oct  9 2024" and
// "16:51:15", taken once so that every line shows the same stamp.
const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;
}  // namespace kqhal::core

// The result is that of the write: the characters printed, or negative.
extern "C" int kqHalGetVersion(void) {
  using namespace kqhal::core;
  return printf("KQTS-HALNVT-%s[%s][%s]\n", kVersionTag, kBuildDate, kBuildTime);
}

extern "C" int DebugDump(const unsigned char* data, int len) {
  hal_debug(kqhal::core::kDebug, "\nnread_len = %d \n", len);
  // A null buffer has nothing to show; only the closing newline is printed.
  for (int i = 0; data && i < len; ++i) {
    printf(" %02x", data[i]);
    if (i % 16 == 15) putchar('\n');
  }
  return putchar('\n');
}

extern "C" int get_current_tick(void) {
  timespec ts{};
  kqhal::os::kernel().clock_gettime(CLOCK_MONOTONIC, &ts);
  // 32-bit arithmetic on purpose: the tick wraps after about 24.8 days.
  uint32_t ms = static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
  return static_cast<int>(ms);
}
