// The resolvers of the open by hub port: from a hub port and a device type
// ("sd0" and "sd1" for the two slots of a card reader, "generic_disk" for
// a disk) to the kernel node, by testing the fixed sysfs places of the
// board's controllers (see topology_paths.h). On success the node name is
// in the handle's _devRealName and the identity readers have filled its
// model text (and, for a disk, its SSD flag). A node found whose identity
// cannot be read keeps its name: the caller gets -1 with the name set.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "block/node_names.h"
#include "core/log.h"
#include "discovery/mmc_cards.h"
#include "discovery/topology_paths.h"
#include "os/kernel.h"

using namespace kqhal::block;
using namespace kqhal::core;
using namespace kqhal::discovery;

namespace {

constexpr int kOnChipCardsTried = 2;        // /dev/mmcblk0 and 1
constexpr ssize_t kLongestResolvedCardLink = 70;

// Whether the device type is exactly `name` (a null type is none).
bool is_type(const char* devType, const char* name) { return devType && strcmp(devType, name) == 0; }

// A card reader shows its second slot as LUN 1; everything else is LUN 0.
int lun_of(const char* devType) { return is_type(devType, "sd1") ? 1 : 0; }

// The last step of the USB resolvers: the node of `letter` is the device.
int take_usb_node(hDevSdmmc* h, char letter, const char* devType) {
  disk_node_path(letter, h->_devRealName, sizeof h->_devRealName);
  const int identity = hal_read_disk_identity(letter, h);
  if (is_type(devType, "generic_disk")) IsHardDisk(letter, h);
  hal_debug(kNorm, "get devRealName is %s\n", h->_devRealName);
  return identity != 0 ? -1 : 0;
}

// The card in the on-chip MMC slot, for the no-hub resolver when no USB
// storage is on the root ports.
bool take_on_chip_card(hDevSdmmc* h) {
  MmcCardScan scan = find_on_chip_card(kOnChipCardsTried, kLongestResolvedCardLink);
  if (!scan.found) return false;
  snprintf(h->_devRealName, sizeof h->_devRealName, "%s", scan.node);
  hal_debug(kNorm, "get devRealName is %s\n", h->_devRealName);
  return true;
}

}  // namespace

extern "C" int hDevSdmmc_obtainRealDevName(hDevSdmmc* h, int phyHubPort, const char* devType) {
  if (!h) return -1;
  int hostNum = -1, usbsub = -1;
  const int found = get_host_num(phyHubPort, &hostNum, &usbsub);
  if (found != 0) {
    hal_debug(kErr, "get hostNum = %d, subnm = %d => %ld\n", hostNum, usbsub, static_cast<long>(found));
    return found;
  }
  const UsbInterface at{usbsub, phyHubPort};
  const int lun = lun_of(devType);
  hal_debug(kNorm, "in obtainRealDevName, tag:(3) \n");
  auto& k = kqhal::os::kernel();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    char path[kTopologyPathChars];
    if (!usb_node_path(at, hostNum, lun, letter, path, sizeof path)) continue;
    if (k.access(path, R_OK) == 0) return take_usb_node(h, letter, devType);
  }
  hal_debug(kErr, "sg not found!?\n");
  return -1;
}

extern "C" int hDevSata_obtainRealDevName(hDevSdmmc* h) {
  if (!h) return -1;
  char path[kTopologyPathChars];
  sata_target_path(path, sizeof path);
  int result = run_existence_test(path);
  if (result != 0) {
    hal_debug(kErr, "Sata hard disk is not exist!!!\n");
    return result;
  }
  hal_debug(kNorm, "in hDevSata_obtainRealDevName, tag:(3) \n");
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    result = sata_node_path(letter, path, sizeof path) ? run_existence_test(path) : -1;
    if (result != 0) continue;
    disk_node_path(letter, h->_devRealName, sizeof h->_devRealName);
    const int model = hal_read_disk_model(letter, h);
    IsHardDisk(letter, h);
    hal_debug(kNorm, "get Sata devRealName is %s\n", h->_devRealName);
    return model != 0 ? -1 : 0;
  }
  hal_debug(kErr, "sg not found!?\n");
  return result;
}

extern "C" int hDevSdmmc_obtainRealDevName_nohub(hDevSdmmc* h, const char* devType) {
  if (!h) return -1;
  int hostNum = -1, port = -1;
  const int found = get_host_num_without_hub(&hostNum, &port);
  if (found != 0) {
    // No USB storage host at all: a card in the on-chip slot, if any.
    if (take_on_chip_card(h)) return 0;
    hal_debug(kErr, "sg not found!?\n");
    return found;
  }
  hal_debug(kNorm, "get hostNum = %d\n", hostNum);
  const UsbInterface at{port, 0};
  const int lun = lun_of(devType);
  hal_debug(kNorm, "in hDevSD_obtainRealDevName, tag:(3) \n");
  int result = -1;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    char path[kTopologyPathChars];
    result = usb_node_path(at, hostNum, lun, letter, path, sizeof path) ? run_existence_test(path) : -1;
    if (result == 0) return take_usb_node(h, letter, devType);
  }
  hal_debug(kErr, "sg not found!?\n");
  return result;
}
