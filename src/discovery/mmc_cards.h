// Cards in the on-chip MMC controller: the node /dev/mmcblkN must open and
// the link of /sys/block/mmcblkN must place it on the controller, with
// "mmc_host" at positions 20-27 or "mmc" at 29-31 of the link text. The
// no-hub resolver asks for cards 0-1 and links of up to 70 characters, the
// state query for cards 0-8 and links of up to 71.
#pragma once

#include <sys/types.h>

#include "discovery/link_text.h"

namespace kqhal::discovery {

// Whether a link text of a card node places it on the on-chip controller.
bool is_on_chip_card_link(const RuleLink& link);

struct MmcCardScan {
  bool found = false;
  int index = -1;      // N of the card found
  int fd = -1;         // number of the descriptor that checked it (already closed)
  char node[16] = {};  // the card found, else the last node name tried
  // The code of the character 20 from the end of the last link of
  // acceptable length, minus '0'; has_diagnostic false when no link had one.
  bool has_diagnostic = false;
  int diagnostic = 0;
};

// Tries /dev/mmcblk0 to /dev/mmcblk<count-1> in order and stops at the first
// card found. A node that is missing is skipped silently, one that does not
// open with a "WARN" line, one whose link is shorter than 19 or longer than
// `longest_link` characters silently, one whose link names another place
// with that link text as an "ERR" line. Every descriptor it opens is closed
// before it returns.
MmcCardScan find_on_chip_card(int count, ssize_t longest_link);

}  // namespace kqhal::discovery
