// Whether the device of a type code on a hub port is present, and its node,
// without opening a handle. Cards (both bits of 0x300 set in the code) are
// looked for in the on-chip MMC slot (port 0) or among the card-reader LUNs
// (ports 1-4); disks among the SCSI disk nodes, each candidate judged by its
// /sys/block link and confirmed by a TEST UNIT READY.
//
// A confirmed disk's descriptor stays open in the registry's probe entry of
// its id, so the next query costs one TEST UNIT READY instead of a scan;
// a probe that fails closes it and the query scans again. That descriptor
// is the only one kept across calls: every candidate rejected, refused by
// its probe or merely checked is closed before the next one is tried, and a
// card's entry is only a mark that the card was found.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "block/block_handle.h"
#include "block/node_names.h"
#include "core/log.h"
#include "discovery/card_reader_rules.h"
#include "discovery/disk_rules.h"
#include "discovery/link_text.h"
#include "discovery/mmc_cards.h"
#include "discovery/reader_candidates.h"
#include "discovery/registry.h"
#include "os/kernel.h"

using namespace kqhal::block;
using namespace kqhal::core;
using namespace kqhal::discovery;

namespace {

constexpr int kCardBits = 0x300;
constexpr int kDiskLetters = 26;
constexpr int kOnChipCards = 9;  // /dev/mmcblk0 .. 8
constexpr ssize_t kLongestStateCardLink = 71;
constexpr int kNoDiagnostic = 15;
// The caller's buffer has room for the longest node name, "/dev/mmcblkN".
constexpr size_t kOutputChars = 13;

// Card codes have both bits of 0x300 set; every other code is a disk code.
bool is_card_code(int vp_devid) { return (vp_devid & kCardBits) == kCardBits; }

// What a scan learned for the closing line.
struct Scan {
  char last_node[16] = {};
  int diagnostic = kNoDiagnostic;
};

// Copies `name` into the caller's output (when given), cut to its 13 bytes.
void copy_name(char* out, const char* name) {
  if (!out) return;
  const size_t n = strnlen(name, kOutputChars - 1);
  memcpy(out, name, n);
  out[n] = '\0';
}

// The node found for `id`: the caller's output and the node-name cache.
void record_node(int id, const char* node, char* out) {
  copy_name(out, node);
  remember_node_name(id, node);
}

// Before a card mark takes the probe entry of an id that card and disk
// codes share, the descriptor a disk query kept there is closed.
void close_kept_descriptor(int id) {
  const int fd = take_probe_descriptor(id);
  if (fd > 0) kqhal::os::kernel().close(fd);
}

// A card found at `node`: the output, the cache, and the probe entry as a
// mark holding the number of the descriptor that checked it (`closed_fd`).
void record_card(int id, const char* node, int closed_fd, char* out) {
  record_node(id, node, out);
  close_kept_descriptor(id);
  mark_card_found(id, closed_fd);
}

// Whether a transfer runs on the open handle of `id`: then the query
// answers at once and sends nothing to the device. The handle is read under
// the registry's lock: a close takes it out of the slot before it changes
// or frees it, so a handle found there is whole for as long as the lock is
// held.
bool transfer_running(int id) {
  RegistryLock lock;
  const hDevSdmmc* h = g_hDevSlots[id].handle;
  if (g_hDevProbeFd[id] <= 0) return false;
  return h && h->stat == stat_Ok && __atomic_load_n(&h->ioBusy, __ATOMIC_RELAXED) == 1;
}

// Reads the /sys/block link of the node of `kind` and `unit` into `link`
// (left empty when it cannot be read).
void read_link(NodeKind kind, char unit, RuleLink& link) {
  char path[32];
  if (block_link_path(kind, unit, path, sizeof path)) link.read(path);
}

// Card codes on port 0: the first on-chip card that answers. 0 found, -1 not.
int find_card_in_mmc_slot(int id, char* out, Scan& scan) {
  MmcCardScan found = find_on_chip_card(kOnChipCards, kLongestStateCardLink);
  snprintf(scan.last_node, sizeof scan.last_node, "%s", found.node);
  if (found.has_diagnostic) scan.diagnostic = found.diagnostic;
  if (!found.found) return -1;
  record_card(id, found.node, found.fd, out);
  return 0;
}

// Card codes on ports 1-4: the first card-reader LUN the table accepts.
// 0 found, -1 not.
int find_card_reader_lun(int vp_devid, unsigned port, int id, char* out, Scan& scan) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    ReaderCandidate candidate;
    const bool checked = check_reader_candidate(letter, kErr, candidate);
    snprintf(scan.last_node, sizeof scan.last_node, "%s", candidate.node);
    if (checked && card_reader_accepts(vp_devid, port, candidate.link.text)) {
      record_card(id, candidate.node, candidate.fd, out);
      return 0;
    }
  }
  return -1;
}

// Tries one disk candidate on its open descriptor `fd`: 0 when the rules
// accept it and it answers TEST UNIT READY (the descriptor is then kept),
// -1 otherwise (the descriptor is then closed).
int try_disk(int vp_devid, unsigned port, int id, char letter, int fd, char* out, Scan& scan) {
  auto& k = kqhal::os::kernel();
  RuleLink link;
  read_link(NodeKind::kDisk, letter, link);
  const DiskVerdict verdict = judge_disk_link(vp_devid, port, link);
  if (verdict.has_diagnostic) scan.diagnostic = verdict.diagnostic;
  if (!verdict.accepted) {
    k.close(fd);
    if (verdict.by_table) drop_probe_entry(id);
    return -1;
  }
  if (GetSenseKey(fd) != 0) {
    hal_debug(kErr, "the GetSenseKey result is not success,fd=%d\n", fd);
    k.close(fd);
    drop_probe_entry(id);
    return -1;
  }
  record_node(id, scan.last_node, out);
  keep_probe_descriptor(id, fd);
  return 0;
}

// Disk codes: the kept descriptor when it still answers, else a scan of
// the disk nodes. 0 found, -1 not.
int find_disk(int vp_devid, unsigned port, int id, char* out, Scan& scan) {
  if (kqHalGetDevStateAfterMyOpen(id) == 0) {
    if (out) recall_node_name(id, out, kOutputChars);
    return 0;
  }
  auto& k = kqhal::os::kernel();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    char* node = scan.last_node;
    disk_node_path(letter, node, sizeof scan.last_node);
    if (k.access(node, R_OK) != 0) continue;
    const int fd = k.open(node, O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      hal_debug(kCheck, "%s open failed.strerror(%d)=%s\n", node, err, strerror(err));
      continue;
    }
    if (try_disk(vp_devid, port, id, letter, fd, out, scan) == 0) return 0;
  }
  return -1;
}

}  // namespace

extern "C" int kqHalGetDevState_sync(int vp_devid, unsigned int phyHubPort, char* devName) {
  if (phyHubPort > kHighestHubPort) {
    hal_debug(kErr, "param error, devid:0x%x,port:%d([0-4])\n", vp_devid, phyHubPort);
    return -1;
  }
  const int id = GetDeviceId(static_cast<unsigned>(vp_devid), static_cast<int>(phyHubPort));
  hal_debug(kCheck, "vp_devid:%d,phyHubPort:%d, id :%d \n", vp_devid, phyHubPort, id);
  if (transfer_running(id)) return 0;
  if (devName) devName[0] = '\0';

  Scan scan;
  int candidates = kDiskLetters;
  int result;
  if (is_card_code(vp_devid) && phyHubPort == 0) {
    candidates = kOnChipCards;
    result = find_card_in_mmc_slot(id, devName, scan);
  } else if (is_card_code(vp_devid)) {
    result = find_card_reader_lun(vp_devid, phyHubPort, id, devName, scan);
  } else {
    result = find_disk(vp_devid, phyHubPort, id, devName, scan);
  }
  if (result == 0) return 0;
  hal_debug(kErr, "%s=>%s, sd[0x%x]=(devid:0x%x,port:%d),i=%d,ret=%d\n", scan.last_node, devName ? devName : "",
            scan.diagnostic, vp_devid, phyHubPort, candidates, -1);
  return -1;
}

extern "C" int kqHalGetDevState_async(int vp_devid, unsigned int phyHubPort, char* devName, kqHalDevStateCallback cb) {
  const int result = kqHalGetDevState_sync(vp_devid, phyHubPort, devName);
  if (cb) cb(result, 0);
  return 0;
}
