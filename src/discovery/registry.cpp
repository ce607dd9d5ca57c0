// The device registry: the id a type code and hub port map to, the slots
// the open-by-name call fills, and the probe entries of the state query.
#include "discovery/registry.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "block/node_names.h"
#include "core/text.h"
#include "discovery/link_text.h"
#include "os/mutex.h"

using namespace kqhal::block;
using namespace kqhal::discovery;

namespace {

constexpr hDevSlot kSlotAtStart = {nullptr, {}, {}, {}, -1, -1, -1, -1, -1, -1};

// Which probe entries are card marks; see probe_entry_is_card_mark().
bool g_cardMark[kDeviceIdCount] = {};

// Guards g_hDevSlots, g_hDevProbeFd, g_cardMark and g_hDevNodeName.
constinit kqhal::os::Mutex g_registry_lock;

bool valid_id(int id) { return id >= 0 && id < kDeviceIdCount; }

}  // namespace

extern "C" {

hDevSlot g_hDevSlots[kDeviceIdCount] = {kSlotAtStart, kSlotAtStart, kSlotAtStart, kSlotAtStart,
                                        kSlotAtStart, kSlotAtStart, kSlotAtStart, kSlotAtStart};
int32_t g_hDevProbeFd[kDeviceIdCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
char g_hDevNodeName[kDeviceIdCount][128] = {};

int GetDeviceId(unsigned int vp_devid, int phyHubPort) {
  if (vp_devid == 0x401 && phyHubPort == 0) return 6;  // the SATA disk
  switch (vp_devid) {
    case 0x302: return 1;
    case 0x201: return 3;
    case 0x301: return 0;
    case 0x501: return 4;
    case 0x502: return 5;
    case 0x401: return 2;  // a hard disk on a hub port
    default: return 7;     // every other code shares the last slot
  }
}

}  // extern "C"

namespace {

// Registration reads the whole link, so the fields counted from its end (the
// LUN digit, the block directory) come from its real end whatever its length.
// The kernel keeps link targets below PATH_MAX characters, so this never cuts.
using RegistrationLink = LinkText<PATH_MAX>;

// Registers links longer than this; shorter ones cannot describe a disk's
// place on the board.
constexpr size_t kShortestRegisteredLink = 61;
// The LUN digit stands this many characters before the end of the link:
// "H:C:T:L/block/sdX".
constexpr ssize_t kLunFromEnd = 11;
// The tail "block/sdX" that sysfsDir drops from sysfsPath.
constexpr size_t kBlockTail = 9;

// Copies `text` into a field of `width` characters, cut so that it stays
// terminated within the field.
void store_cut(char* field, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : width - 1;
  memset(field, 0, width);
  memcpy(field, text.data(), n);
}

// The absolute path the link leads to: the kernel's "../devices/..." with
// its leading ".." replaced by "/sys". Returns its length in `out`, which
// has room for any link text plus the prefix.
size_t absolute_link_target(const RegistrationLink& link, char* out, size_t cap) {
  const char* t = link.text;
  int n;
  if (t[0] == '.' && t[1] == '.') {
    n = snprintf(out, cap, "/sys%s", t + 2);
  } else if (t[0] == '/') {
    n = snprintf(out, cap, "%s", t);
  } else {
    n = snprintf(out, cap, "%s%s", kBlockFolder, t);  // relative to the link's folder
  }
  return n < 0 ? 0 : static_cast<size_t>(n);
}

void record_place(hDevSlot& slot, const RegistrationLink& link) {
  if (link.has_at(20, "ahci.")) {
    slot.type = 0;  // SATA
  } else if (link.has_at(20, "hiusb-ehci.")) {
    slot.type = 1;  // USB
  }
  // A link of any other form leaves the bus type as it was.

  char target[RegistrationLink::kChars + 16];
  std::string_view path(target, absolute_link_target(link, target, sizeof target));
  store_cut(slot.sysfsPath, sizeof slot.sysfsPath, path);
  store_cut(slot.sysfsDir, sizeof slot.sysfsDir, kqhal::core::head(path, path.size() > kBlockTail ? path.size() - kBlockTail : 0));

  char lun = '0';
  link.char_at(link.length - kLunFromEnd, lun);
  slot.sdnum = lun - '0';
}

// Compares the disk's model with the first two entries of the SMR list.
// Returns the index of the entry it begins with, or 2 when it begins with
// neither.
int match_smr_list(const char* model) {
  for (int i = 0; i < 2; ++i) {
    const char* entry = Smr_hdisklist[i];
    if (!entry) continue;  // an empty entry matches nothing
    if (strncmp(model, entry, strlen(entry)) == 0) return i;
  }
  return 2;
}

}  // namespace

namespace kqhal::discovery {

RegistryLock::RegistryLock() { g_registry_lock.lock(); }
RegistryLock::~RegistryLock() { g_registry_lock.unlock(); }

int register_handle(kqHalHandle h, int vp_devid, unsigned phyHubPort) {
  if (!h) return 0;
  h->ioBusy = 0;
  const char* node = h->_devRealName;
  const NodeName name = parse_node_name(node);
  if (name.kind != NodeKind::kDisk || !name.has_unit) return 0;
  const char letter = name.unit;

  char path[32];
  if (!block_link_path(NodeKind::kDisk, letter, path, sizeof path)) return 0;
  RegistrationLink link;
  if (link.read(path) < static_cast<ssize_t>(kShortestRegisteredLink)) return 0;

  // The model is read again for the SMR test, before the slot is written
  // (no file is read under the registry's lock). The handle keeps the
  // identity text the open read (a card reader's "Generic" vendor with its
  // product); only a handle without one takes the model.
  char model[kModelField];
  memcpy(model, h->model, sizeof model);
  const bool model_read = read_disk_model(letter, model) == 0;
  const int match = model_read ? match_smr_list(model) : 0;

  int id = GetDeviceId(static_cast<unsigned>(vp_devid), static_cast<int>(phyHubPort));
  {
    RegistryLock lock;
    hDevSlot& slot = g_hDevSlots[id];
    slot.handle = h;
    slot.vp_devid = vp_devid;
    slot.id = id;
    slot.phyHubPort = static_cast<int32_t>(phyHubPort);
    store_cut(slot.nodeName, sizeof slot.nodeName, std::string_view(node, strnlen(node, sizeof h->_devRealName)));
    record_place(slot, link);
    slot.smr = model_read && match < 2 ? 1 : 0;
  }
  if (!model_read) return 0;
  if (h->model[0] == '\0') memcpy(h->model, model, sizeof model);
  return match;
}

void forget_handle(kqHalHandle h) {
  if (!h) return;
  RegistryLock lock;
  for (auto& slot : g_hDevSlots) {
    if (slot.handle == h) slot.handle = nullptr;
  }
}

namespace {

void set_probe_entry(int id, int value, bool card_mark) {
  if (!valid_id(id)) return;
  RegistryLock lock;
  g_hDevProbeFd[id] = value;
  g_cardMark[id] = card_mark;
}

// Only card codes map to ids 0 and 1 (0x301, 0x302), so their entries are
// marks however they were written. Needs the lock.
bool is_card_mark_locked(int id) { return id == 0 || id == 1 || g_cardMark[id]; }

}  // namespace

void keep_probe_descriptor(int id, int fd) { set_probe_entry(id, fd, false); }
void mark_card_found(int id, int closed_fd) { set_probe_entry(id, closed_fd, true); }
void drop_probe_entry(int id) { set_probe_entry(id, -1, false); }

bool probe_entry_is_card_mark(int id) {
  if (!valid_id(id)) return false;
  RegistryLock lock;
  return is_card_mark_locked(id);
}

int probe_entry(int id) {
  if (!valid_id(id)) return -1;
  RegistryLock lock;
  return g_hDevProbeFd[id];
}

int take_probe_descriptor(int id) {
  if (!valid_id(id)) return -1;
  RegistryLock lock;
  const int fd = g_hDevProbeFd[id] > 0 && !is_card_mark_locked(id) ? g_hDevProbeFd[id] : -1;
  g_hDevProbeFd[id] = -1;
  g_cardMark[id] = false;
  return fd;
}

bool drop_probe_descriptor(int id, int fd) {
  if (!valid_id(id)) return false;
  RegistryLock lock;
  if (g_hDevProbeFd[id] != fd || is_card_mark_locked(id)) return false;
  g_hDevProbeFd[id] = -1;
  return true;
}

void remember_node_name(int id, const char* node) {
  if (!valid_id(id)) return;
  RegistryLock lock;
  snprintf(g_hDevNodeName[id], sizeof g_hDevNodeName[id], "%s", node);
}

void recall_node_name(int id, char* out, size_t cap) {
  if (!valid_id(id) || cap == 0) return;
  RegistryLock lock;
  snprintf(out, cap, "%s", g_hDevNodeName[id]);
}

}  // namespace kqhal::discovery
