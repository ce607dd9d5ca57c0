// Two private requests of the board's disk driver on an open handle: the
// status-clearing request, whose answer the driver fills with its
// low-power sense value, and the query of the disk's bad sector number.
#include <stdint.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "os/kernel.h"

using namespace kqhal::core;
using namespace kqhal::block;

namespace {

constexpr unsigned long kClearStatusRequest = 0x5401;  // fills a 32-bit value
constexpr unsigned long kBadSectorRequest = 0x5402;    // fills a 64-bit value

}  // namespace

extern "C" void kqHalClearDiskStatus(kqHalHandle h) {
  if (!h) return;
  const int fd = h->hDualFd[0];
  if (fd <= 0) {
    hal_debug(kErr, "sd_sense_low_power:0x%x\n", 0);
    return;
  }
  int32_t value = 0;
  const int result = kqhal::os::kernel().ioctl(fd, kClearStatusRequest, &value);
  hal_debug(kCheck, "sd_sense_low_power:0x%x => %d\n", static_cast<unsigned>(value), result);
}

extern "C" int kqHalGetBadSector(kqHalHandle h, unsigned long long* badSector) {
  if (!h || !badSector || h->hDualFd[0] < 0) return -1;
  uint64_t value = 0;
  const int result = kqhal::os::kernel().ioctl(h->hDualFd[0], kBadSectorRequest, &value);
  if (result < 0) {
    hal_debug(kErr, "get_bad_sector not support!!!\n");
    return result;
  }
  *badSector = value;
  if (value != 0) hal_debug(kCheck, "sd_bad_sector:0x%llx\n", static_cast<unsigned long long>(value));
  return 0;
}
