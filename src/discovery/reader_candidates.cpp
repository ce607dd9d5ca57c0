// The check of a card-reader candidate shared by card detection and the
// state query.
#include "discovery/reader_candidates.h"

#include <fcntl.h>
#include <unistd.h>

#include "block/node_names.h"
#include "core/log.h"
#include "os/kernel.h"

using namespace kqhal::block;
using namespace kqhal::core;

namespace kqhal::discovery {

// The link is read only after a successful open, so a false return leaves out.link as the caller
// passed it.
bool check_reader_candidate(char letter, int level, ReaderCandidate& out) {
  auto& k = os::kernel();
  char path[32];
  if (!disk_node_path(letter, out.node, sizeof out.node) ||
      !block_link_path(NodeKind::kDisk, letter, path, sizeof path)) {
    return false;
  }
  if (k.access(out.node, R_OK) != 0) return false;
  hal_debug(level, "access ok %s\n", out.node);
  out.fd = k.open(out.node, O_RDWR | O_DIRECT | O_CLOEXEC);
  if (out.fd < 0) return false;
  hal_debug(level, "open ok %s\n", out.node);
  k.close(out.fd);
  // Read by path, so the descriptor closed above is not needed. A failed read still ends in true,
  // with link.length at -1 and an empty text, so true proves the open and not the link.
  out.link.read(path);
  hal_debug(kNorm, "full path:%s \n", out.link.text);
  return true;
}

}  // namespace kqhal::discovery
