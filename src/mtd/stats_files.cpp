#include "mtd/stats_files.h"

#include <fcntl.h>
#include <stdio.h>

#include "os/kernel.h"

namespace kqhal::mtd {
namespace {

struct KeptStats {
  const MtdItem* item = nullptr;
  int fd[kStatsCount] = {-1, -1, -1, -1};
};

// One entry per slot of the item table.
KeptStats g_kept[MTD_ITEM_SLOTS];

KeptStats* entry_of(const MtdItem* item) {
  for (KeptStats& kept : g_kept) {
    if (item && kept.item == item) return &kept;
  }
  return nullptr;
}

}  // namespace

void keep_stats_files(const MtdItem* item) {
  KeptStats* kept = nullptr;
  for (KeptStats& free_entry : g_kept) {
    if (!free_entry.item) {
      kept = &free_entry;
      break;
    }
  }
  if (!kept) return;
  kept->item = item;
  for (size_t k = 0; k < kStatsCount; ++k) {
    char path[128];
    int n = snprintf(path, sizeof path, "/sys/devices/virtual/mtd/mtd%u/%s", item->part.index, kStatsAttributes[k]);
    kept->fd[k] = n > 0 && static_cast<size_t>(n) < sizeof path ? os::kernel().open(path, O_RDONLY | O_CLOEXEC) : -1;
  }
}

void drop_stats_files(const MtdItem* item) {
  KeptStats* kept = entry_of(item);
  if (!kept) return;
  for (int& fd : kept->fd) {
    if (fd >= 0) os::kernel().close(fd);
    fd = -1;
  }
  kept->item = nullptr;
}

int kept_stats_fd(int index, size_t k) {
  const KeptStats* kept = entry_of(Mtd_GetItem(index));
  return kept && k < kStatsCount ? kept->fd[k] : -1;
}

}  // namespace kqhal::mtd
