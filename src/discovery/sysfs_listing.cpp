// The absolute sysfs paths of the present disk nodes ('z' down to 'a') and
// of the on-chip MMC cards 0 and 1, one row of the caller's 8 rows of 128
// characters each. A row is the node's /sys/block link with its leading
// ".." replaced by "/sys": "../devices/..." becomes "/sys/devices/...".
//
// A card-reader LUN registered for the card codes (slots 0 and 1) that is in
// the middle of a transfer is listed with the path its slot recorded and not
// opened, so the listing never disturbs a running transfer.
//
// Registered slots are not rewritten here. A disk that went away and came
// back has a new node and a new device directory; the handle in its slot
// still holds a descriptor on the old device, which can no longer move
// data, so pointing that slot at the new node would make the busy shortcut
// and the state queries report a handle as present that is not. The
// application reopens the device and the open registers it afresh.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "block/block_handle.h"
#include "block/node_names.h"
#include "core/log.h"
#include "discovery/link_text.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "os/kernel.h"

using namespace kqhal::block;
using namespace kqhal::core;
using namespace kqhal::discovery;

namespace {

constexpr int kRows = 8;
constexpr size_t kRowChars = 128;
// The row holds "/sys" and the link without its "..": two characters more
// than the link, and the terminator. The link is read with room for that.
using ListingLink = LinkText<kRowChars - 3>;
// Disk links of this length or less cannot be a disk's place.
constexpr ssize_t kLongestShortDiskLink = 60;
// Slots 0 and 1 are the ids of the card codes 0x301 and 0x302; the node
// names are compared over the length of a disk node, "/dev/sdX".
constexpr int kCardSlots = 2;
constexpr size_t kDiskNodeChars = 8;

// The row of a link: "/sys" and the link without its first two characters.
void fill_row(char* row, const ListingLink& link) { snprintf(row, kRowChars, "/sys%s", link.text + 2); }

// The recorded path of a busy card-reader LUN at `node`, into `row`.
bool busy_card_slot_path(const char* node, char* row) {
  RegistryLock lock;
  for (int id = 0; id < kCardSlots; ++id) {
    const hDevSlot& slot = g_hDevSlots[id];
    if (strncmp(slot.nodeName, node, kDiskNodeChars) != 0) continue;
    const hDevSdmmc* h = slot.handle;
    if (!h || __atomic_load_n(&h->ioBusy, __ATOMIC_RELAXED) != 1 || h->stat != stat_Ok || g_hDevProbeFd[id] <= 0)
      return false;
    snprintf(row, kRowChars, "%s", slot.sysfsPath);
    return true;
  }
  return false;
}

// Whether `node` opens (read-write, with `flags`); a "WARN" line when not.
bool node_opens(const char* node, int flags) {
  auto& k = kqhal::os::kernel();
  const int fd = k.open(node, O_RDWR | O_CLOEXEC | flags);
  if (fd < 0) {
    const int err = errno;
    hal_debug(kWarn, "%s is exist, but open failed.strerror(%d)=%s\n", node, err, strerror(err));
    return false;
  }
  k.close(fd);
  return true;
}

// The "WARN" line of a node whose link is missing or too short.
void warn_unreadable_link(const char* node) {
  const int err = errno;
  hal_debug(kWarn, "%s is exist, but readlink failed.strerror(%d)=%s\n", node, err, strerror(err));
}

// One listed row for `kind` and `unit`, when its node is present: 1, or 0.
int list_node(NodeKind kind, char unit, char* row, int count) {
  auto& k = kqhal::os::kernel();
  char node[16], path[32];
  if (!node_path(kind, unit, node, sizeof node) || !block_link_path(kind, unit, path, sizeof path)) return 0;
  if (k.access(node, R_OK) != 0) return 0;
  const bool disk = kind == NodeKind::kDisk;
  if (disk && busy_card_slot_path(node, row)) return 1;
  if (!node_opens(node, disk ? O_DIRECT : 0)) return 0;
  if (!disk) memset(row, 0, kRowChars);
  ListingLink link;
  link.read(path);
  if (link.length <= (disk ? kLongestShortDiskLink : 0)) {
    warn_unreadable_link(node);
    return 0;
  }
  fill_row(row, link);
  hal_debug(disk ? kCheck : kNorm, "[%d]: %s\n", count + 1, row);
  return 1;
}

}  // namespace

extern "C" int kqHalGetDevSysfsPath(char paths[8][128]) {
  if (!paths) return 0;
  int count = 0;
  for (char letter = 'z'; letter >= 'a' && count < kRows; --letter) {
    count += list_node(NodeKind::kDisk, letter, paths[count], count);
  }
  for (char digit = '0'; digit <= '1' && count < kRows; ++digit) {
    count += list_node(NodeKind::kCard, digit, paths[count], count);
  }
  return count;
}
