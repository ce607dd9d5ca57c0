// A disk's command time-out ("timeout") and initial command time-out
// ("cmd_timeout"), read and set in its SCSI device directory.
#include "core/log.h"
#include "kqhal.h"
#include "platform/scsi_device_dir.h"

using namespace kqhal;

namespace {

// The SCSI layer needs some seconds per command; lower values are refused.
constexpr int kLowestTimeOut = 3;

// Reads the disk attribute `attribute` of `devName` into *out (not null).
// 0; -1 no such disk; a negative read result.
int get_disk_value(const char* devName, const char* attribute, int* out) {
  char dir[platform::kDeviceDirCap];
  if (!platform::disk_device_dir(devName, dir)) return -1;
  int32_t value = 0;
  int rc = read_sys_value_int(dir, attribute, &value);
  if (rc == 0) *out = value;
  return rc;
}

// Writes `value` into the disk attribute `attribute` of `devName`. -2 for a
// value below the lowest time-out; -1 no such disk; else the writer's result.
int set_disk_value(const char* devName, const char* attribute, int value) {
  if (value < kLowestTimeOut) {
    hal_debug(core::kErr, "param is error\n");
    return -2;
  }
  char dir[platform::kDeviceDirCap];
  if (!platform::disk_device_dir(devName, dir)) return -1;
  return write_sys_value_int(dir, attribute, value);
}

}  // namespace

extern "C" int KqHalSdmmcGetSdTimeOut(int, int, const char* devName, int* timeout) {
  if (!timeout) return -1;
  return get_disk_value(devName, "timeout", timeout);
}

extern "C" int KqHalSdmmcSetSdTimeOut(int, int, const char* devName, int timeout) {
  return set_disk_value(devName, "timeout", timeout);
}

extern "C" int KqHalSdmmcGetSdInitTimeOut(int, int, const char* devName, int* timeout) {
  if (!timeout) {
    hal_debug(core::kErr, "param is error\n");
    return -2;
  }
  return get_disk_value(devName, "cmd_timeout", timeout);
}

extern "C" int KqHalSdmmcSetSdInitTimeOut(int, int, const char* devName, int timeout) {
  return set_disk_value(devName, "cmd_timeout", timeout);
}
