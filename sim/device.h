// What a simulated device node does when it is opened and used. Devices set
// errno and return -1 on failure, exactly like the system calls they stand
// in for.
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <memory>

namespace kqhal::sim {

class OpenDevice {
 public:
  virtual ~OpenDevice() = default;
  virtual ssize_t read(void* buf, size_t len);
  virtual ssize_t write(const void* buf, size_t len);
  virtual off64_t lseek(off64_t off, int whence);
  virtual int ioctl(unsigned long request, void* arg);
  virtual int fsync();
  virtual int fdatasync();
  virtual int sync_file_range(off64_t off, off64_t len, unsigned flags);
};

class DeviceNode {
 public:
  virtual ~DeviceNode() = default;
  // The behaviour of a new descriptor, or null with errno set.
  virtual std::unique_ptr<OpenDevice> open(int flags) = 0;
};

// Sets errno and returns -1: the failure form of every device call.
inline int fail(int err) {
  errno = err;
  return -1;
}

}  // namespace kqhal::sim
