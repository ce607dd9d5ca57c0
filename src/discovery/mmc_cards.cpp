// The scan for cards in the on-chip MMC controller.
#include "discovery/mmc_cards.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "block/node_names.h"
#include "core/log.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal::block;
using namespace kqhal::core;

namespace kqhal::discovery {
namespace {

constexpr ssize_t kShortestCardLink = 19;
// A 19-character link passes the length check yet gives position 19 - 20 = -1, which char_at
// refuses, so the diagnostic of an earlier card stays.
constexpr ssize_t kDiagnosticFromEnd = 20;

}  // namespace

bool is_on_chip_card_link(const RuleLink& link) { return link.has_at(20, "mmc_host") || link.has_at(29, "mmc"); }

MmcCardScan find_on_chip_card(int count, ssize_t longest_link) {
  auto& k = os::kernel();
  MmcCardScan scan;
  // The unit is a single character: n = 10 would give '0' + 10, a colon, so the loop ends at 9
  // whatever `count` asks for.
  for (int n = 0; n < count && n <= 9; ++n) {
    const char digit = static_cast<char>('0' + n);
    char link_path[32];
    if (!node_path(NodeKind::kCard, digit, scan.node, sizeof scan.node) ||
        !block_link_path(NodeKind::kCard, digit, link_path, sizeof link_path)) {
      continue;
    }
    if (k.access(scan.node, R_OK) != 0) continue;
    const int fd = k.open(scan.node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      hal_debug(kWarn, "%s is exist, but open failed.strerror(%d)=%s\n", scan.node, err, strerror(err));
      continue;
    }
    k.close(fd);

    RuleLink link;
    link.read(link_path);
    // An unreadable link has length -1 and is dropped here as too short.
    if (link.length < kShortestCardLink || link.length > longest_link) continue;
    char c;
    // Runs before the placement test, so a rejected link still leaves its number in the scan, and
    // a later link overwrites it.
    if (link.char_at(link.length - kDiagnosticFromEnd, c)) {
      scan.has_diagnostic = true;
      scan.diagnostic = c - '0';
    }
    if (!is_on_chip_card_link(link)) {
      hal_debug(kErr, "%s\n", link.text);
      continue;
    }
    scan.found = true;
    scan.index = n;
    scan.fd = fd;
    return scan;
  }
  return scan;
}

}  // namespace kqhal::discovery
