// The record of a disk's slowest request ("max_request_io_cost_time"), an
// unsigned 64-bit number the board's SCSI driver keeps per disk:
//   bits 0-7   completion state (0 none, 0x0F timed out, other: another end)
//   bits 16-23 SCSI operation code of the request
//   bits 32-47 cost of the request
#include <stdint.h>

#include "core/log.h"
#include "kqhal.h"
#include "platform/scsi_device_dir.h"

using namespace kqhal;

namespace {

struct Decoded {
  uint8_t code;  // the field's value
  int reported;  // what the caller is told
};
// Operation codes the caller is told about; others leave its kind as it was.
constexpr Decoded kOperationKinds[] = {{0x28, 2}, {0x2A, 3}, {0x1B, 5}};  // READ(10), WRITE(10), START STOP UNIT
// Completion states; any value not listed is reported as 1.
constexpr Decoded kStates[] = {{0x00, 0}, {0x0F, 2}};
constexpr int kOtherState = 1;

// What `table` reports for `code`, or `fallback` when it lists no such code.
template <size_t N>
int decode(const Decoded (&table)[N], uint8_t code, int fallback) {
  for (const auto& row : table) {
    if (row.code == code) return row.reported;
  }
  return fallback;
}

}  // namespace

extern "C" int KqHalSdmmcGetOptMetrics(int, int, const char* devName, int* opKind, int* cost, int* state) {
  char dir[platform::kDeviceDirCap];
  if (!platform::disk_device_dir(devName, dir)) return -1;
  if (!opKind || !cost || !state) {
    hal_debug(core::kErr, "param is error\n");
    return -2;
  }
  uint64_t record = 0;
  int rc = read_sys_value(dir, "max_request_io_cost_time", &record);
  if (rc != 0) return rc;
  const uint16_t spent = static_cast<uint16_t>(record >> 32);
  const uint8_t operation = static_cast<uint8_t>(record >> 16);
  const uint8_t completion = static_cast<uint8_t>(record);
  if (spent == 0 && operation == 0 && completion == 0) return -3;
  *cost = spent;
  *opKind = decode(kOperationKinds, operation, *opKind);
  *state = decode(kStates, completion, kOtherState);
  return 0;
}
