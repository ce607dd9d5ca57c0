/*
 * Moves one page per call, trying first the single request that carries page and spare bytes
 * together. Only an answer that means "not supported" leads to the fallback, which sends the page
 * and then the spare bytes in separate steps. Reads and writes share the descriptor and both state
 * flags, so what one learns about the kernel also steers the other.
 */
#include "tools/nand/raw_pages.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

#include "tools/cli/session.h"

namespace kqhal::tools {
namespace {

// The answers of a kernel without the request, or without raw mode in it.
bool unsupported(int err) { return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP; }

// MEMREAD (mtd_read_req) or MEMWRITE (mtd_write_req, the same fields) of
// one page and, with `spare`, its spare bytes, in MTD_OPS_RAW: 0, the
// request's errno, or -1 when the kernel has no such request.
template <typename Request>
int raw_request(int fd, unsigned long code, uint32_t offset, uint32_t page_size, uint32_t spare_size, const void* data,
                const void* spare) {
  Request request{};
  request.start = offset;
  request.len = page_size;
  // A length of 0 leaves the spare area out of the request.
  request.ooblen = spare ? spare_size : 0;
  request.usr_data = reinterpret_cast<uintptr_t>(data);
  request.usr_oob = reinterpret_cast<uintptr_t>(spare);
  request.mode = MTD_OPS_RAW;
  if (os::kernel().ioctl(fd, code, &request) == 0) return 0;
  // Errno values are positive, so -1 stays distinct from a real failure such as EIO, which the
  // callers return without trying the fallback.
  return unsupported(errno) ? -1 : errno;
}

}  // namespace

RawPages::RawPages(const NandPartition& p, bool writable)
    : node_(p.node()), page_size_(p.geometry().PageSize), spare_size_(p.geometry().SpareSize) {
  fd_ = os::UniqueFd(os::kernel().open(node_.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
  if (!fd_.valid()) throw ToolError("cannot open " + node_ + " for raw access: " + strerror(errno));
}

bool RawPages::raw_file_mode() {
  // Only success is remembered. After a refusal the next call asks again, so errno is fresh
  // whenever this returns false.
  if (!file_mode_) file_mode_ = os::kernel().ioctl(fd_.get(), MTDFILEMODE, reinterpret_cast<void*>(MTD_FILE_MODE_RAW)) == 0;
  return file_mode_;
}

int RawPages::read(uint32_t offset, uint8_t* data, uint8_t* spare) {
  os::Kernel& k = os::kernel();
  if (requests_) {
    const int err = raw_request<mtd_read_req>(fd_.get(), MEMREAD, offset, page_size_, spare_size_, data, spare);
    if (err >= 0) return err;
    // Stays off for the life of the object, so later pages skip the request.
    requests_ = false;
  }
  // Raw mode must be set before the plain read, which would otherwise go through ECC.
  if (!raw_file_mode()) return errno ? errno : EOPNOTSUPP;
  if (k.pread(fd_.get(), data, page_size_, offset) != static_cast<ssize_t>(page_size_)) return errno ? errno : EIO;
  if (!spare) return 0;
  mtd_oob_buf request{offset, spare_size_, spare};
  return k.ioctl(fd_.get(), MEMREADOOB, &request) == 0 ? 0 : errno;
}

int RawPages::write(uint32_t offset, const uint8_t* data, const uint8_t* spare) {
  os::Kernel& k = os::kernel();
  if (requests_) {
    const int err = raw_request<mtd_write_req>(fd_.get(), MEMWRITE, offset, page_size_, spare_size_, data, spare);
    if (err >= 0) return err;
    requests_ = false;
  }
  if (!raw_file_mode()) return errno ? errno : EOPNOTSUPP;
  // The page is programmed before its spare bytes, so an error from the spare request below leaves
  // the data already in the flash.
  if (k.pwrite(fd_.get(), data, page_size_, offset) != static_cast<ssize_t>(page_size_)) return errno ? errno : EIO;
  if (!spare) return 0;
  // The structure takes a non-const pointer, though MEMWRITEOOB only reads from it.
  mtd_oob_buf request{offset, spare_size_, const_cast<uint8_t*>(spare)};
  return k.ioctl(fd_.get(), MEMWRITEOOB, &request) == 0 ? 0 : errno;
}

}  // namespace kqhal::tools
