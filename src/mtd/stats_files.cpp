/*
 * Formats the sysfs path of each statistics attribute and keeps its descriptor in the caller's
 * KeptStats until the drop call closes it.
 */
#include "mtd/stats_files.h"

#include <fcntl.h>
#include <stdio.h>

#include "os/kernel.h"

namespace kqhal::mtd {

void keep_stats_files(int index, KeptStats& kept) {
  for (size_t k = 0; k < kStatsCount; ++k) {
    char path[128];
    int n = snprintf(path, sizeof path, "/sys/devices/virtual/mtd/mtd%d/%s", index, kStatsAttributes[k]);
    // A path cut by snprintf (128 or more characters) is not opened and leaves -1.
    kept.fd[k] = n > 0 && static_cast<size_t>(n) < sizeof path ? os::kernel().open(path, O_RDONLY | O_CLOEXEC) : -1;
  }
}

void drop_stats_files(KeptStats& kept) {
  for (int& fd : kept.fd) {
    if (fd >= 0) os::kernel().close(fd);
    fd = -1;
  }
}

}  // namespace kqhal::mtd
