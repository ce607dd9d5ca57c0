/*
 * Gives an open device its default answers: transfers, seeks and requests fail, and the sync calls
 * succeed with nothing to do. pread and pwrite are built from the virtual lseek, read and write,
 * so a device that overrides those gets positioned transfers too.
 */
#include "sim/kernel/device.h"

namespace kqhal::sim {

ssize_t OpenDevice::read(void*, size_t) { return fail(EINVAL); }
ssize_t OpenDevice::write(const void*, size_t) { return fail(EINVAL); }
off64_t OpenDevice::lseek(off64_t, int) { return fail(ESPIPE); }
int OpenDevice::ioctl(unsigned long, void*) { return fail(ENOTTY); }

namespace {
// Runs `transfer` at `off` and restores the file offset afterwards.
template <typename Transfer>
ssize_t at_offset(OpenDevice& device, off64_t off, Transfer transfer) {
  if (off < 0) return fail(EINVAL);
  // Seeking by 0 from the current position reads the offset without moving it.
  off64_t saved = device.lseek(0, SEEK_CUR);
  if (saved < 0) return -1;
  if (device.lseek(off, SEEK_SET) != off) return -1;
  ssize_t n = transfer();
  // The seek back may change errno, so the transfer's own is kept across it.
  int err = errno;
  device.lseek(saved, SEEK_SET);
  errno = err;
  return n;
}
}  // namespace

ssize_t OpenDevice::pread(void* buf, size_t len, off64_t off) {
  return at_offset(*this, off, [&] { return read(buf, len); });
}

ssize_t OpenDevice::pwrite(const void* buf, size_t len, off64_t off) {
  return at_offset(*this, off, [&] { return write(buf, len); });
}
int OpenDevice::fsync() { return 0; }
int OpenDevice::fdatasync() { return 0; }
int OpenDevice::sync_file_range(off64_t, off64_t, unsigned) { return 0; }

}  // namespace kqhal::sim
