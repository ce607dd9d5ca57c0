// A disk node looked at as a card-reader LUN by the card queries: the node
// must be readable and open for direct I/O (it is closed again at once, the
// check only proves a card answers), then its /sys/block link is read.
#pragma once

#include "discovery/link_text.h"

namespace kqhal::discovery {

struct ReaderCandidate {
  char node[16] = {};  // "/dev/sd<letter>", also when the check fails
  int fd = -1;         // number of the descriptor that checked it (closed)
  RuleLink link;       // empty when the link cannot be read
};

// Checks the node of `letter`, logging "access ok" and "open ok" with the
// node at `level` and the link as "full path" at NORM. Returns false,
// silently, when the node is not readable or does not open.
bool check_reader_candidate(char letter, int level, ReaderCandidate& out);

}  // namespace kqhal::discovery
