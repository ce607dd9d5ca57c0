/*
 * Default answers of an open device: transfers, seeks and requests fail through fail(), while the
 * sync calls succeed, so a device overrides just what it supports.
 */
#include "sim/device.h"

namespace kqhal::sim {

ssize_t OpenDevice::read(void*, size_t) { return fail(EINVAL); }
ssize_t OpenDevice::write(const void*, size_t) { return fail(EINVAL); }
off64_t OpenDevice::lseek(off64_t, int) { return fail(ESPIPE); }
int OpenDevice::ioctl(unsigned long, void*) { return fail(ENOTTY); }
int OpenDevice::fsync() { return 0; }
int OpenDevice::fdatasync() { return 0; }
int OpenDevice::sync_file_range(off64_t, off64_t, unsigned) { return 0; }

}  // namespace kqhal::sim
