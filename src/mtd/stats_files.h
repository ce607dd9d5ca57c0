// The statistics attributes of open partitions, kept open.
//
// Every Mtd_Read takes the partition's ECC statistics from sysfs before and
// after the read. Opening the four attribute files each time costs eight
// opens a read, so an item opened by Mtd_Open keeps one descriptor per
// attribute for as long as it is open, and the statistics are read again
// from offset 0 (sysfs renders an attribute anew for a read from offset 0).
// Items an application added itself have none kept: their statistics are
// read by opening the files, as before.
#pragma once

#include <stddef.h>

#include "mtd.h"

namespace kqhal::mtd {

// The statistics attributes, in the order the descriptors are kept.
constexpr const char* kStatsAttributes[] = {"corrected_bits", "ecc_failures", "bad_blocks", "bbt_blocks"};
constexpr size_t kStatsCount = sizeof kStatsAttributes / sizeof kStatsAttributes[0];

// Opens and keeps the statistics attributes of `item` (a partition just
// added to the table). An attribute that cannot be opened is not kept.
void keep_stats_files(const MtdItem* item);
// Closes what keep_stats_files kept for `item`; nothing for another item.
void drop_stats_files(const MtdItem* item);
// The kept descriptor of statistics attribute k of the open partition
// mtd<index>, or -1 when none is kept.
int kept_stats_fd(int index, size_t k);

}  // namespace kqhal::mtd
