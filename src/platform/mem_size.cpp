// The board's total memory, from the first line of /proc/meminfo.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>

#include "kqhal.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {
// The first line, "MemTotal:" and the value in kB, fits easily.
constexpr size_t kHeadChars = 127;
}  // namespace

extern "C" int KqHalMemSizeGet(void) {
  os::UniqueFd fd(os::kernel().open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    fputs("fopen error\n", stdout);
    return -1;
  }
  char head[kHeadChars + 1] = {};
  // An unreadable file reads as no match: the value stays 0.
  if (os::kernel().read(fd.get(), head, kHeadChars) < 0) head[0] = '\0';
  // Parsed wide and capped, so no size of memory can overflow the result.
  long long total = 0;
  if (sscanf(head, "MemTotal: %18lld kB", &total) != 1 || total < 0) total = 0;
  if (total > INT_MAX) total = INT_MAX;
  const int kb = static_cast<int>(total);
  printf("the MemTotal size is %d\n", kb);
  return kb;
}
