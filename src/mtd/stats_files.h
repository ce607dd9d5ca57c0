// The statistics attributes of open partitions, kept open.
//
// Every Mtd_Read takes the partition's ECC statistics from sysfs before and
// after the read. Opening the four attribute files each time costs eight
// opens a read, so an item opened by Mtd_Open keeps one descriptor per
// attribute for as long as it is open, and reads each again with a pread
// at offset 0 (sysfs renders an attribute anew for a read from offset 0).
// A pread needs no seek and leaves the descriptor's offset alone, so calls
// in several threads share the kept descriptors safely. Items an
// application added itself have none kept: their statistics are read by
// opening the files, as before.
#pragma once

#include <stddef.h>

#include "mtd.h"

namespace kqhal::mtd {

// The statistics attributes, in the order the descriptors are kept.
constexpr const char* kStatsAttributes[] = {"corrected_bits", "ecc_failures", "bad_blocks", "bbt_blocks"};
constexpr size_t kStatsCount = sizeof kStatsAttributes / sizeof kStatsAttributes[0];

// The kept descriptors of one partition; -1 where none is kept.
struct KeptStats {
  int fd[kStatsCount] = {-1, -1, -1, -1};
};

// Opens the statistics attributes of partition mtd<index> into `kept`. An
// attribute that cannot be opened is not kept.
void keep_stats_files(int index, KeptStats& kept);
// Closes what keep_stats_files kept.
void drop_stats_files(KeptStats& kept);

// Fills `stats` from the statistics attributes of mtd<index>, from `kept`
// where it holds a descriptor and by opening the file where not (`kept`
// may be null); an unreadable attribute gives -1.
void read_ecc_stats(int index, const KeptStats* kept, mtd_ecc_stats* stats);

}  // namespace kqhal::mtd
