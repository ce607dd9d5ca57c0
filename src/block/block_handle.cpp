// Init hooks, descriptor accessors and the geometry query of a handle.
#include <linux/fs.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "os/kernel.h"

using namespace kqhal::core;
using namespace kqhal::block;

extern "C" void hDevNode_init(hDevSdmmc*, int, int, int) {
  hal_debug(kNorm, "default %s called...\n", "hDevNode_init");
}

extern "C" void hDevBlock_init(hDevSdmmc* h, int a, int b, int flags) {
  hDevNode_init(h, a, b, flags);
  hal_debug(kNorm, "default %s called...\n", "hDevBlock_init");
}

extern "C" void hDevNode_refresh_fd(hDevSdmmc* h, int fd) {
  if (h) h->nodeFd = fd;
}

extern "C" int get_fd(hDevSdmmc* h) {
  if (!h) {
    hal_debug(kErr, "invalid handle.\n");
    return -1;
  }
  return h->nodeFd;
}

extern "C" int hDevBlock_GetIoTimeStamp(void) { return 0; }

namespace {

// Size in bytes: BLKGETSIZE64, or BLKGETSIZE (512-byte sectors) when the
// driver lacks the 64-bit request.
bool query_total_size(int fd, uint64_t* total) {
  auto& k = kqhal::os::kernel();
  if (k.ioctl(fd, BLKGETSIZE64, total) == 0) return true;
  unsigned long sectors = 0;
  if (k.ioctl(fd, BLKGETSIZE, &sectors) == 0) {
    *total = static_cast<uint64_t>(sectors) * 512u;
    return true;
  }
  *total = 0;
  return false;
}

bool query_geometry(hDevSdmmc* h) {
  int fd = h->hDualFd[0];
  if (!query_total_size(fd, &h->hTotalSize)) {
    hal_debug(kErr, "myopen error[3]: in blkdev_status_obtain() ioctl error! \n");
    return false;
  }
  int sector_size = 0;
  if (kqhal::os::kernel().ioctl(fd, BLKSSZGET, &sector_size) != 0) {
    hal_debug(kErr, "myopen error[4]: in blkdev_status_obtain() ioctl error! \n");
    h->hSectorSize = 0;
    return false;
  }
  h->hSectorSize = static_cast<uint32_t>(sector_size);
  if (h->hSectorSize == 0) {
    hal_debug(kErr, "myopen error[5]: in blkdev_status_obtain() hSectorSize = 0 \n");
    h->hSectorNum = 0;
    return false;
  }
  // The count is kept in 32 bits: a larger device saturates at the largest
  // count, so its first 4294967295 sectors stay addressable and the count
  // times the sector size never exceeds the total size.
  const uint64_t sectors = h->hTotalSize / h->hSectorSize;
  h->hSectorNum = sectors > kMaxSectorNum ? kMaxSectorNum : static_cast<uint32_t>(sectors);
  return true;
}

}  // namespace

extern "C" int hDevBlock_blkdev_status_obtain(hDevSdmmc* h) {
  if (!h) return 0;
  h->hTotalSize = 0;
  h->hSectorSize = 0;
  h->hSectorNum = 0;
  if (query_geometry(h)) return 1;
  // A failed query leaves no partial geometry behind.
  h->hTotalSize = 0;
  h->hSectorSize = 0;
  h->hSectorNum = 0;
  hal_debug(kWarn, "Obtain block device status failed: %d\n", 0);
  return 0;
}
