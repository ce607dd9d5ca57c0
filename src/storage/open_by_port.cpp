// Opening storage by hub port and device type. The node is not named by the
// caller but found by the resolvers from where the device is plugged in
// (hub port 1-4, port 0 on a host controller, or 0xFF for a device reached
// without the hub) and what it is ("sd0", "sd1", "generic_disk"); then the
// handle is opened, measured, buffered and proven as by the open by name.
// Handles opened this way are not entered in the device registry. Any
// failure after the handle was allocated releases it with everything it
// holds before null is returned.
#include <stdio.h>

#include <string_view>

#include "block/block_handle.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "storage/open_steps.h"

using namespace kqhal::block;
using namespace kqhal::core;
using namespace kqhal::storage;

namespace {

constexpr unsigned kWithoutHubPort = 0xFF;
constexpr int kNoSlot = -1;
constexpr int kPortMinusOne = -2;  // slot rule: the hub port's own slot

// Whether the device type is exactly `name` (a null type is none).
bool is_type(const char* devType, std::string_view name) { return devType && devType == name; }

// Buffer slots by no-hub flag, hub port and type; the first matching row
// wins. A null type matches any type; port range [low, high].
struct SlotRule {
  int noHub;
  unsigned low, high;
  const char* type;
  int slot;
};
constexpr SlotRule kSlotRules[] = {
    {0, 1, 4, "sd1", 4},
    {0, 1, 4, nullptr, kPortMinusOne},
    {0, 0, 0, "generic_disk", 5},
    {0, 0, 0, "sd0", 0},
    {0, 0, 0, "sd1", 1},
    {1, 0, UINT32_MAX, "sd0", 0},
    {1, 0, UINT32_MAX, "sd1", 1},
};

// The buffer slot of the first matching rule, or kNoSlot.
int buffer_slot(int noHub, unsigned port, const char* devType) {
  for (const SlotRule& rule : kSlotRules) {
    if (rule.noHub != noHub || port < rule.low || port > rule.high) continue;
    if (rule.type && !is_type(devType, rule.type)) continue;
    return rule.slot == kPortMinusOne ? static_cast<int>(port) - 1 : rule.slot;
  }
  return kNoSlot;
}

// Finds the node for the port and type into _devRealName: 0, or the
// failing resolver's result. A no-hub flag other than 0 and 1 resolves
// nothing and leaves the name empty.
int resolve_node(hDevSdmmc* h, unsigned port, const char* devType, int noHub) {
  if (noHub == 1) return hDevSdmmc_obtainRealDevName_nohub(h, devType);
  if (noHub != 0) return 0;
  if (port == 0) {
    return is_type(devType, "generic_disk") ? hDevSata_obtainRealDevName(h)
                                            : hDevSdmmc_obtainRealDevName_nohub(h, devType);
  }
  if (hDevSdmmc_obtainRealDevName(h, static_cast<int>(port), devType) == 0) return 0;
  return hDevSdmmc_obtainRealDevName_nohub(h, devType);
}

// Opens the resolved node, measures it and attaches the buffer: 0, -2 (no
// descriptor), -3 (size query failed) or -8 (no memory for the buffer); 0
// also when no slot rule matches, with no buffer attached.
long open_and_buffer(hDevSdmmc* h, unsigned port, const char* devType, int flags, int noHub) {
  switch (open_and_measure(h, flags)) {
    case NodeOpen::kNoDescriptor: return -2;
    case NodeOpen::kNoGeometry: return -3;
    case NodeOpen::kOpened: break;
  }
  const int slot = buffer_slot(noHub, port, devType);
  if (slot == kNoSlot) {
    hal_debug(kErr, "vl_bufIndex error %d...\n", -1);
    return 0;
  }
  if (!ensure_slot_buffer(h, slot)) {
    h->stat = stat_NoMem;
    hal_debug(kErr, "calloc failed...\n");
    return -8;
  }
  // Cards flush the buffer cache before every request.
  attach_buffer(h, slot, port, is_type(devType, "sd0") || is_type(devType, "sd1"));
  return 0;
}

}  // namespace

extern "C" int hDevSdmmc_init3(hDevSdmmc* h, unsigned int phyHubPort, const char* devType, int flags, int noHub) {
  if (!h) return -1;
  hDevBlock_init(h, 0, static_cast<int>(phyHubPort), flags);
  hal_debug(kNorm, "time = %s, HUB=%u, open...\n", kBuildTime, phyHubPort);
  const bool without_hub = phyHubPort == kWithoutHubPort && noHub != 0;
  if (!devType || (phyHubPort > kHighestHubPort && !without_hub)) {
    hal_debug(kErr, "%s invalid parameters, phyHubPort is range 0 ~ 4\n", "hDevSdmmc_init3");
    h->stat = stat_NotExist;
    return -1;
  }
  if (resolve_node(h, phyHubPort, devType, noHub) != 0) {
    h->stat = stat_NotExist;
    hal_debug(kErr, "myopen error[1]: obtainRealDevName faild , stat_NotExist ! \n ");
    return -1;
  }
  snprintf(h->_devName, sizeof h->_devName, "%s", devType);
  const long result = open_and_buffer(h, phyHubPort, devType, flags, noHub);
  hal_debug(kNorm, "at the end of  hDevSdmmc_init3 =%ld\n", result);
  return static_cast<int>(result);
}

extern "C" kqHalHandle kqHalSdmmcOpenImpl(int32_t phyHubPort, const char* devType, int mode, int noHub) {
  const char* type = devType ? devType : "(null)";
  hal_debug(kCheck, " phyHubPort = %d,devType = %s,mode = %d; %s,%s\n", phyHubPort, type, mode, kBuildDate,
            kBuildTime);
  hal_debug(kCheck, "devtype translation OK, devType = %s\n", type);
  hDevSdmmc* h = allocate_handle();
  if (!h) return nullptr;
  const int ret = hDevSdmmc_init3(h, static_cast<unsigned>(phyHubPort), devType, mode, noHub);
  hal_debug(kNorm, "mytag:after hDevSdmmc_init3 , kqHalHandle: _devName=%s, _devRealName=%s,hDualFd[0]=%d,phyhub=%d\n",
            h->_devName, h->_devRealName, h->hDualFd[0], h->phyhub);
  if (ret < 0) {
    hal_debug(kErr, "initret = %d : hDevSdmmc_init3 error, maybe the device is not existence !\n", ret);
    CloseandFreewhenfalse(&h);
    hal_debug(kNorm, "mytag[3]:Faild in kqHalSdmmcOpenEx , kqHalHandle= %s\n", "(null)");
    return nullptr;
  }
  const int proof = prove_device(h);
  hal_debug(kNorm, "in kqHalSdmmcOpenEx , retval= %d\n", proof);
  if (!proof_passed(h, proof)) {
    hal_debug(kErr, "mytag[1]:acess the node faild , retval= %d\n", proof);
    CloseandFreewhenfalse(&h);
    hal_debug(kNorm, "mytag[2]:Faild in kqHalSdmmcOpenEx , kqHalHandle= %s\n", "(null)");
    return nullptr;
  }
  hal_debug(kCheck, "mytag[0]:Succeed in kqHalSdmmcOpenEx , kqHalHandle: _devName=%s, _devRealName=%s,hDualFd[0]=%d,phyhub=%d\n",
            h->_devName, h->_devRealName, h->hDualFd[0], h->phyhub);
  return h;
}

extern "C" kqHalHandle kqHalSdmmcOpenEx(int32_t phyHubPort, const char* devType, int mode) {
  char lowered[16] = {};
  if (kqHaldevtype_conversion(devType, lowered) != 0) {
    hal_debug(kErr, "devType paramter error! \n");
    return nullptr;
  }
  return kqHalSdmmcOpenImpl(phyHubPort, lowered, mode, 0);
}

extern "C" kqHalHandle kqHalSdmmcOpenNew(int32_t phyHubPort, const char* devType, int mode, int noHub) {
  if (noHub != 0) {
    hal_debug(kNorm, "Current device without hub \n");
    if (static_cast<uint32_t>(phyHubPort) != kWithoutHubPort) {
      hal_debug(kErr, "The Current device has no hub, and phyHubPort must be 0xFF!\n");
      return nullptr;
    }
  }
  return kqHalSdmmcOpenImpl(phyHubPort, devType, mode, noHub);
}
