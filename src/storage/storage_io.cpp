// The exported data, buffer, information, presence and sync calls on an
// open storage handle: thin layers over the sector engine, the buffer
// interface and the kernel's flush calls. Reads and writes mark the handle
// busy while they run, so the device-state queries can see it in use.
//
// The calls that move data, hand out the buffer or flush take only handles
// the library gave out and has not taken back: any other pointer (closed,
// never opened, a NAND handle) gets the reply of a null handle, before a
// byte of it is read. The information and presence calls read the record
// as they find it, since callers may build one.
#include <errno.h>
#include <fcntl.h>

#include "block/block_handle.h"
#include "block/live_handles.h"
#include "block/sector_engine.h"
#include "core/log.h"
#include "storage/identify.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal::core;
using namespace kqhal::block;
using namespace kqhal::storage;

namespace {

// The result of a read or erase on a null handle (or one that is not live).
constexpr int kNullHandleResult = -99;

// Marks the handle busy for the lifetime of one request. The flag is read
// by state queries in other threads (under the registry's lock), so it is
// changed atomically.
class BusyScope {
 public:
  explicit BusyScope(hDevSdmmc* h) : h_(h) { __atomic_store_n(&h_->ioBusy, 1, __ATOMIC_RELAXED); }
  ~BusyScope() { __atomic_store_n(&h_->ioBusy, 0, __ATOMIC_RELAXED); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  hDevSdmmc* h_;
};

void log_request(const char* what, const hDevSdmmc* h, int sector, int size) {
  hal_debug(kNorm,
            "Enter %s:kqHalHandle h _devName= %s , _devRealName=%s , hDualFd[0]=%d,phyhub=%d ,sector = %d,size = %d\n",
            what, h->_devName, h->_devRealName, h->hDualFd[0], h->phyhub, sector, size);
}

// The handle's data descriptor, or -1 with errno EBADF for a handle that
// is not live. Values of 0 or less mean the handle has no descriptor: the
// sync calls return them without asking the kernel.
int data_descriptor(const hDevSdmmc* h) {
  if (!is_live_handle(h)) {
    errno = EBADF;
    return -1;
  }
  return h->hDualFd[0];
}

}  // namespace

extern "C" int kqHalSdmmcRead(kqHalHandle h, int sector, void* buf, int size) {
  if (!is_live_handle(h)) {
    hal_debug(kErr, ":Read: input handle error\n");
    return kNullHandleResult;
  }
  hal_debug(kNorm, "----------tag: in kqHalSdmmcRead----------\n");
  log_request("read", h, sector, size);
  int nread;
  {
    BusyScope busy(h);
    nread = read_sectors(h, static_cast<uint32_t>(sector), buf, size);
  }
  hal_debug(kNorm, "Leaving read : nread = %d\n", nread);
  return nread;
}

extern "C" int kqHalSdmmcWrite(kqHalHandle h, int sector, void* buf, int size) {
  if (!is_live_handle(h)) return 0;
  hal_debug(kNorm, "enter: in kqHalSdmmcWrite dev_name:%s size:0x%x----------\n", h->_devRealName,
            static_cast<unsigned>(size));
  hal_debug(kNorm, "----------tag: in kqHalSdmmcWrite----------\n");
  log_request("write", h, sector, size);
  int nwrite;
  {
    BusyScope busy(h);
    nwrite = write_sectors(h, static_cast<uint32_t>(sector), buf, size);
  }
  hal_debug(kNorm, "Leaving write : nwrite = %d\n", nwrite);
  return nwrite;
}

extern "C" int kqHalSdmmcErase(kqHalHandle h, int sector, int size) {
  if (!is_live_handle(h)) return kNullHandleResult;
  return write_sectors(h, static_cast<uint32_t>(sector), kEraseMarker, size);
}

extern "C" int kqHalSdmmcDualBufferAlloc(kqHalHandle h, void** a, void** b, int sizeCode) {
  hal_debug(kNorm, "----------tag: in kqHalSdmmcDualBufferAlloc----------\n");
  if (!is_live_handle(h)) return -1;
  return hDevBlock_dual_buffer_alloc(h, a, b, static_cast<unsigned>(sizeCode));
}

extern "C" void kqHalSdmmcDualBufferFree(kqHalHandle h, void* a, void* b) {
  if (h) hDevBlock_dual_buffer_free(a, b);
}

extern "C" int kqHalSdmmcGetSDInfos(kqHalHandle h, t_SDInfo* info) {
  if (!h) return 0;
  return hDevBlock_GetSDInfos(h, info);
}

// Opens a second, short-lived descriptor on the node; the handle's own
// descriptor is neither used nor changed.
extern "C" int for_check(kqHalHandle h) {
  if (!h) return 0;
  kqhal::os::UniqueFd fd(kqhal::os::kernel().open(h->_devRealName, O_RDWR | O_CLOEXEC));
  if (fd.get() > 0) {
    hal_debug(kCheck, "check sucess,devRealName=%s, fd = %d\n", h->_devRealName, fd.get());
    return 1;
  }
  hal_debug(kErr, "check faild,devRealName=%s, fd = %d\n", h->_devRealName, fd.get());
  return 0;
}

extern "C" int kqHalSdmmcCardReady(kqHalHandle h) { return for_check(h); }
extern "C" int kqHalSdmmcCheckState(kqHalHandle h) { return for_check(h); }

extern "C" int kqHalSdmmcSync(kqHalHandle h) {
  int fd = data_descriptor(h);
  return fd > 0 ? kqhal::os::kernel().fsync(fd) : fd;
}

extern "C" int kqHalSdmmcDataSync(kqHalHandle h) {
  int fd = data_descriptor(h);
  return fd > 0 ? kqhal::os::kernel().fdatasync(fd) : fd;
}

extern "C" int kqHalSdmmFileRangeSync(kqHalHandle h, long long offset, long long nbytes, unsigned int flags) {
  int fd = data_descriptor(h);
  return fd > 0 ? kqhal::os::kernel().sync_file_range(fd, offset, nbytes, flags) : fd;
}
