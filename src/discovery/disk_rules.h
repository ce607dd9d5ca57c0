// The rules that decide from a disk candidate's link text whether it is the
// disk of a type code on a hub port. Three rule sets, by where the disk
// hangs:
//   hub port 0 (host controllers: SATA, USB without the hub): a table;
//   hub ports 1-4, codes 0x501 and 0x502 (USB mass storage): a table;
//   hub ports 1-4, every other disk code: the link must have been cut at 128
//   characters and show the hub port as the digit of "1-1.N" at 45-46.
// A table is walked in order and the first rule that decides wins; see
// disk_rules.cpp for the rows.
#pragma once

#include "discovery/link_text.h"

namespace kqhal::discovery {

struct DiskVerdict {
  bool accepted = false;
  // The candidate was judged by a table, which also forgets the id's probe
  // entry when it rejects.
  bool by_table = false;
  // The code of the link's last character minus '0', when a table judged a
  // link of acceptable length.
  bool has_diagnostic = false;
  int diagnostic = 0;
};

// Judges the disk candidate whose /sys/block link is `link`, logging as the
// rule sets do.
DiskVerdict judge_disk_link(int vp_devid, unsigned phyHubPort, const RuleLink& link);

}  // namespace kqhal::discovery
