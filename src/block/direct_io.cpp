// Direct read, write and erase of whole sectors. After a failed transfer the
// board's storage driver is asked for its state, which may become the result.
#include "block/direct_io.h"

#include <errno.h>
#include <string.h>

#include <array>

#include "block/live_handles.h"
#include "core/log.h"
#include "os/kernel.h"

using namespace kqhal::core;

namespace kqhal::block {
namespace {

// The erase pattern. Descriptors opened for direct I/O need buffers aligned
// to the logical block size, so it is page-aligned and one 4096-byte sector
// long: 512-byte devices use its first 512 bytes, 4096-byte devices all.
constexpr size_t kPatternSize = 4096;
constexpr std::array<uint8_t, kPatternSize> make_erase_pattern() {
  std::array<uint8_t, kPatternSize> p{};
  for (auto& b : p) b = 0xFF;
  return p;
}
alignas(4096) constexpr std::array<uint8_t, kPatternSize> kErasePattern = make_erase_pattern();

bool whole_sectors(const hDevSdmmc* h, unsigned size) {
  return h->hSectorSize != 0 && size % h->hSectorSize == 0;
}

struct DriverState {
  int result;  // the query's own result, 0 when the value is valid
  int value;
};

DriverState query_driver_state(int fd) {
  DriverState s{0, 0};
  s.result = os::kernel().ioctl(fd, kDriverStateRequest, &s.value);
  return s;
}

// One read or write of `size` bytes on `fd`, at `pos` or at the current
// position as `at` says. The kernel's result.
int read_at(int fd, void* buf, unsigned size, long long pos, At at) {
  auto& k = os::kernel();
  return static_cast<int>(at == At::kRequestPosition ? k.pread(fd, buf, size, pos) : k.read(fd, buf, size));
}
int write_at(int fd, const void* data, unsigned size, long long pos, At at) {
  auto& k = os::kernel();
  return static_cast<int>(at == At::kRequestPosition ? k.pwrite(fd, data, size, pos) : k.write(fd, data, size));
}

}  // namespace

int direct_read(hDevSdmmc* h, long long pos, void* buf, unsigned size, At at) {
  if (!whole_sectors(h, size)) {
    hal_debug(kErr, "Read size(%d) is illegal.\n", static_cast<int>(size));
    h->stat = stat_IoIllegal;
    return -11;
  }
  int fd = h->hDualFd[0];
  int nread = read_at(fd, buf, size, pos, at);
  if (nread >= 0) return nread;
  hal_debug(kErr, "nread = (%d) , hDualFd[0] = %d, strerror(errno)=%s \n", nread, fd, strerror(errno));
  DriverState state = query_driver_state(fd);
  if (state.result == 0 && state.value > 0) return -state.value;
  int err = errno;
  hal_debug(kErr, "ioctl = (%d) , hDualFd[0] = %d, strerror(errno)=%s \n", state.result, fd, strerror(err));
  return nread;
}

int direct_write(hDevSdmmc* h, long long pos, const void* data, unsigned size, At at) {
  if (!whole_sectors(h, size)) {
    hal_debug(kErr, "Write size(%d) is illegal.\n", static_cast<int>(size));
    h->stat = stat_IoIllegal;
    return -1;
  }
  auto& k = os::kernel();
  int fd = h->hDualFd[0];
  int nwrite = write_at(fd, data, size, pos, at);
  if (nwrite >= 0) return nwrite;
  int write_err = errno;
  DriverState state = query_driver_state(fd);
  if (state.result != 0) {
    // The text is that of the write's own failure: a driver without the
    // state request answers "Invalid argument", which says nothing of it.
    hal_debug(kErr, "ioctl = (%d) , hDualFd[0] = %d, strerror(errno)=%s \n", nwrite, fd, strerror(write_err));
    return nwrite;
  }
  if (state.value >= 2 && state.value <= 5) return -state.value;
  if (state.value == 0 && pos == 0) {
    // A failure at the very start of the device is retried once.
    if (k.lseek(fd, 0, SEEK_SET) == 0) return write_at(fd, data, size, 0, at);
    int err = errno;
    hal_debug(kErr, "Lseek64 for write error, fd: %d, pos: %u, %p, strerror(errno)=%s\n", fd, 0u,
              static_cast<void*>(h), strerror(err));
    return nwrite;
  }
  hal_debug(kErr, "nwrite = (%d) , hDualFd[0] = %d, strerror(errno)=%s \n", nwrite, fd, strerror(write_err));
  return nwrite;
}

int direct_erase(hDevSdmmc* h, long long pos, unsigned size, At at) {
  if (!whole_sectors(h, size)) {
    hal_debug(kErr, "Erase size(%d) is illegal.\n", static_cast<int>(size));
    h->stat = stat_IoIllegal;
    return 0;
  }
  if (size == 0) return 0;
  auto& k = os::kernel();
  int fd = h->hDualFd[0];
  // 512-byte pieces; a device with larger sectors needs whole sectors.
  unsigned piece = h->hSectorSize > 512 ? h->hSectorSize : 512;
  if (piece > kPatternSize) piece = kPatternSize;
  if (size < piece) piece = size;
  unsigned erased = 0;
  while (erased < size) {
    unsigned len = size - erased < piece ? size - erased : piece;
    int n = write_at(fd, kErasePattern.data(), len, pos, at);
    if (n <= 0) {
      hal_debug(kErr, "write for erase error, fd: %d = %d\n", fd, n);
      return static_cast<int>(erased);
    }
    pos += n;
    erased += static_cast<unsigned>(n);
    if (k.lseek(fd, pos, SEEK_SET) < 0) {
      hal_debug(kErr, "Lseek64 for erase error, fd: %d\n", fd);
      return static_cast<int>(erased);
    }
  }
  return static_cast<int>(erased);
}

}  // namespace kqhal::block

using kqhal::block::At;
using kqhal::block::is_live_handle;

// A handle the library did not give out (or took back) is refused as a
// null one is, before any of its bytes is read.
extern "C" int hDevBlock_block_direct_read(hDevSdmmc* h, void* buf, unsigned int size) {
  if (!is_live_handle(h)) return -1;
  return kqhal::block::direct_read(h, 0, buf, size, At::kCurrentPosition);
}

extern "C" int hDevBlock_block_direct_write(hDevSdmmc* h, long long pos, const void* data, unsigned int size) {
  if (!is_live_handle(h)) return -1;
  return kqhal::block::direct_write(h, pos, data, size, At::kCurrentPosition);
}

extern "C" int hDevBlock_block_direct_erase(hDevSdmmc* h, long long pos, unsigned int size) {
  if (!is_live_handle(h)) return 0;
  return kqhal::block::direct_erase(h, pos, size, At::kCurrentPosition);
}
