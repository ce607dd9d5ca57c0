// Whether a named disk or card node is usable for a device type code and a
// hub port: the node must open for direct I/O and its /sys/block link must
// place it where the port says. The open-by-name call asks this before it
// opens a node.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "block/node_names.h"
#include "core/log.h"
#include "discovery/link_text.h"
#include "discovery/registry.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal::core;
using namespace kqhal::block;
using namespace kqhal::discovery;

namespace {

// The closing line's diagnostic number when no link told anything.
constexpr int kNoDiagnostic = 15;

// Reads the /sys/block link of the node `name` into `link`.
void read_block_link(const NodeName& name, RuleLink& link) {
  char path[48];
  if (block_link_path(name.kind, name.unit, path, sizeof path)) link.read(path);
}

struct Verdict {
  int result = -1;
  int diagnostic = kNoDiagnostic;
};

// A disk or card-reader LUN behind a hub port. The kernel's link for a
// device behind the hub is longer than the rules read; only a cut link
// shows the hub port, as the digit of the path component 1-1.N.
Verdict disk_behind_hub(const NodeName& name, unsigned port) {
  Verdict v;
  if (!name.has_unit) return v;
  RuleLink link;
  read_block_link(name, link);
  const int length = static_cast<int>(link.length);
  if (link.length < 60) {
    const int err = errno;
    hal_debug(kErr, "%s %d.strerror(%d)=%s\n", link.text, length, err, strerror(err));
    return v;
  }
  if (link.cut()) {
    char dot = 0, digit = '0';
    link.char_at(45, dot);
    link.char_at(46, digit);
    const int digit_value = digit - '0';
    if (dot != '.' || digit_value != static_cast<int>(port)) {
      hal_debug(kWarn, "%s %d,buf[46]=%d\n", link.text, length, digit_value);
      return v;
    }
  }
  // A link of 60-127 characters passes whatever port it names.
  hal_debug(kWarn, "%s buf[%d-11]=%d,ret=%d\n", link.text, length, kNoDiagnostic, 0);
  v.result = 0;
  return v;
}

// A disk straight on a host controller: SATA, or USB without the hub.
Verdict disk_on_host(const NodeName& name) {
  Verdict v;
  if (!name.has_unit) return v;
  RuleLink link;
  read_block_link(name, link);
  if (link.length < 61 || link.length > 127) return v;
  v.diagnostic = link.text[link.length - 1] - '0';
  if (link.has_at(23, "ehci") || link.has_at(57, "host") || link.has_at(20, "f9100000") ||
      link.has_at(20, "f9e00000") || link.has_at(29, "sata/ata1")) {
    v.result = 0;
  } else {
    hal_debug(kErr, "%s\n", link.text);
  }
  return v;
}

// A card in the on-chip MMC slot.
Verdict card_on_host(const NodeName& name) {
  Verdict v;
  if (!name.has_unit) return v;
  RuleLink link;
  read_block_link(name, link);
  if (link.length < 19 || link.length > 71) return v;
  // The closing line shows the code of the character 20 from the link's
  // end as it stands (unlike the disk rule, nothing is subtracted). A link
  // of 19 characters has no such character: no number.
  char c;
  if (link.char_at(link.length - 20, c)) v.diagnostic = static_cast<unsigned char>(c);
  if (link.has_at(20, "mmc_host") || link.has_at(29, "mmc")) {
    v.result = 0;
  } else {
    hal_debug(kErr, "%s\n", link.text);
  }
  return v;
}

Verdict check_node(const char* devName, unsigned phyHubPort) {
  Verdict v;
  const NodeName name = parse_node_name(devName);
  if (phyHubPort >= 1) {
    if (name.kind == NodeKind::kDisk) return disk_behind_hub(name, phyHubPort);
    if (name.kind == NodeKind::kCard) hal_debug(kErr, "is not support %d\n", phyHubPort);
    return v;
  }
  if (name.kind == NodeKind::kDisk) return disk_on_host(name);
  if (name.kind == NodeKind::kCard) return card_on_host(name);
  return v;
}

}  // namespace

extern "C" int kqHalGetDevState_byName(int vp_devid, unsigned int phyHubPort, const char* devName) {
  if (phyHubPort > kHighestHubPort) {
    hal_debug(kErr, "param error, devid:0x%x,port:%d([0-4])\n", vp_devid, phyHubPort);
    return -1;
  }
  auto& k = kqhal::os::kernel();
  if (!devName || k.access(devName, R_OK) != 0) return -1;

  Verdict v;
  kqhal::os::UniqueFd fd(k.open(devName, O_RDWR | O_DIRECT | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    hal_debug(kErr, "%s open failed.strerror(%d)=%s\n", devName, err, strerror(err));
  } else {
    fd.reset();
    v = check_node(devName, phyHubPort);
  }
  hal_debug(kCheck, "%s, sd[%d]=(type=0x%x,port=%d),ret=%d\n", devName, v.diagnostic, vp_devid, phyHubPort,
            v.result);
  return v.result;
}
