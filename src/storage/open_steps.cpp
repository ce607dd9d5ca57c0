// The open calls' shared buffer and proof steps.
#include "storage/open_steps.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>

#include "block/live_handles.h"
#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"

using namespace kqhal::block;
using namespace kqhal::core;

namespace kqhal::storage {
namespace {

constexpr size_t kFallbackPage = 4096;

// The memory page size, or 4096 when the system does not tell.
size_t page_size() {
  const long page = os::kernel().page_size();
  // The test comes before the cast: a negative result turned into size_t would become a huge
  // alignment.
  return page > 0 ? static_cast<size_t>(page) : kFallbackPage;
}

}  // namespace

hDevSdmmc* allocate_handle() {
  hDevSdmmc* h = new_handle();
  if (!h) {
    // errno is read here, ahead of the logging call, which could change it.
    fprintf(stderr, "malloc: %s\n", strerror(errno));
    hal_debug(kErr, "malloc error in open operate! \n");
  }
  return h;
}

NodeOpen open_and_measure(hDevSdmmc* h, int flags) {
  auto& k = os::kernel();
  // An empty name (nothing resolved) names no node.
  const int fd = h->_devRealName[0] ? k.open(h->_devRealName, flags | O_CLOEXEC) : (errno = ENOENT, -1);
  h->hDualFd[0] = fd;  // kept as returned: the caller's trace line shows it
  h->nodeFd = fd;
  if (fd <= 0) {
    // Only the descriptor is closed; the handle's two fields go on holding 0.
    if (fd == 0) k.close(fd);  // descriptor 0 counts as a failure: do not leak it
    h->stat = stat_NoAccess;
    return NodeOpen::kNoDescriptor;
  }
  h->stat = stat_Ok;
  hal_debug(kNorm, "after open(): hDualFd[0] = %d \n", fd);
  if (!hDevBlock_blkdev_status_obtain(h)) {
    hal_debug(kErr, "blk status obtain failed...\n");
    h->stat = stat_NoAccess;
    return NodeOpen::kNoGeometry;
  }
  hal_debug(kNorm,
            "\n    Block Device\n    Total size: %llu Bytes\n    Sector size: %u Bytes\n    Sector number: %u Sectors\n",
            static_cast<unsigned long long>(h->hTotalSize), h->hSectorSize, h->hSectorNum);
  return NodeOpen::kOpened;
}

bool ensure_slot_buffer(hDevSdmmc* h, int slot) {
  // A filled slot is reused. The slot number is not checked here; the open by hub port passes 0 to
  // 5, for instance port 3 with "sd0" gives slot 2.
  if (h->bufSlot[slot]) return true;
  void* buf = os::kernel().allocate(page_size(), kDataBufferSize);
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  h->bufSlot[slot] = buf;
  return true;
}

void attach_buffer(hDevSdmmc* h, int slot, unsigned port, bool flush_first) {
  // Buffer A is the slot's own memory, not a copy, so the slot must have been filled by
  // ensure_slot_buffer first.
  h->bufA = static_cast<uint8_t*>(h->bufSlot[slot]);
  h->bufASize = kDataBufferSize;
  h->bufB = nullptr;
  h->bufBSize = 0;
  h->phyhub = static_cast<int32_t>(port);
  h->bufReady = 1;
  h->ioTrace = {};
  h->bestReadRate = 0;
  h->bestReadBlock = 0;
  h->bestWriteRate = 0;
  h->bestWriteBlock = 0;
  h->noFlush = flush_first ? 0 : 1;
  // Needs the sizes that open_and_measure left in the handle, so measuring has to come earlier.
  h->openGeometry = {h->hSectorNum, h->hTotalSize, h->hSectorSize};
}

int prove_device(hDevSdmmc* h) {
  void* buf = nullptr;
  kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 0);
  // For a handle that is not live, buf stays null and this returns -99, so the read's result alone
  // carries the outcome.
  const int result = kqHalSdmmcRead(h, 0, buf, static_cast<int>(h->hSectorSize));
  kqHalSdmmcDualBufferFree(h, buf, nullptr);
  return result;
}

bool proof_passed(const hDevSdmmc* h, int result) {
  // The sign test keeps -99 from being compared as 4294967197, and a result of 0 from matching a
  // sector size of 0. With 4096-byte sectors, a read of 512 fails.
  return result > 0 && static_cast<uint32_t>(result) == h->hSectorSize;
}

}  // namespace kqhal::storage
