// The status table, the status report and the device-state call.
#include <string.h>

#include "block/block_handle.h"
#include "core/log.h"

// hDevNode_stat uses a status code as the index into this table, so each row must stand at the
// position equal to its code's value. A new code needs its row at the matching place.
extern "C" const hDevStatDesc hds[14] = {
    {stat_Ok, "Device ok"},
    {stat_NoMem, "Device out of ram"},
    {stat_NotExist, "Device didn't exist"},
    {stat_NoAccess, "Could not access device"},
    {stat_Busy, "Device busy"},
    {stat_OpenErr, "Open device error"},
    {stat_PlugIn, "Plug in"},
    {stat_PullOut, "Pull out"},
    {stat_Suspend, "Device suspend"},
    {stat_PowerOff, "Power off device"},
    {stat_CmdErr, "Cmd error"},
    {stat_IoIllegal, "Input/Output error"},
    {stat_NullHandler, "handler null"},
    {stat_Max, "Max: NaN"},
};

using namespace kqhal::core;
using namespace kqhal::block;

extern "C" int hDevNode_stat(hDevSdmmc* h) {
  if (!h) return stat_Max;
  int code = h->stat;
  if (code < stat_Ok || code >= stat_Max) return stat_Max;
  // A row whose own code differs from its index is not trusted, and the caller then gets stat_Max
  // instead of a wrong text.
  if (hds[code].code == code && hds[code].text) {
    hal_debug(kNorm, "%s:(%s).\n", hds[code].text, h->_devRealName);
    return code;
  }
  hal_debug(kErr, "Status prase error.\n");
  return stat_Max;
}

extern "C" int kqHalGetDeviceState(kqHalHandle h) {
  hal_debug(kNorm, "----------tag: in kqHalGetDeviceState----------\n");
  if (!h) {
    hal_debug(kErr, "Get device status failed, null handle.\n");
    return stat_NoAccess;
  }
  // Only the card reader slots are probed again; other devices report the stat their last
  // operation left. The probe's return value can be ignored because its outcome is in stat.
  if (strcmp(h->_devName, "sd0") == 0 || strcmp(h->_devName, "sd1") == 0) {
    hDevBlock_blkdev_medium_ready(h);  // refreshes stat
  }
  return hDevNode_stat(h);
}
