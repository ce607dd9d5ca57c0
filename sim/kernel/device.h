// What a simulated device node does when it is opened and used. Devices set
// errno and return -1 on failure, exactly like the system calls they stand
// in for.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>

#include <memory>

namespace kqhal::sim {

class OpenDevice {
 public:
  // The status flags F_SETFL may change on an open file; the access mode
  // and the other open flags stay as opened (measured on Linux 6.18).
  static constexpr int kChangeableFlags = O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME | O_ASYNC;

  virtual ~OpenDevice() = default;
  // The open file's flags as F_GETFL reports them: the access mode and the
  // status flags (O_DIRECT, O_APPEND, O_SYNC, ...), without the flags that
  // only act at open time (O_CREAT, O_CLOEXEC, ...). The board sets them
  // when it opens the device.
  int status_flags() const { return status_flags_; }
  void open_with(int flags) { status_flags_ = flags & ~kOpenTimeFlags; }
  // F_SETFL: changes the changeable flags to those in `flags`, ignores the
  // rest. Returns 0.
  int set_status_flags(int flags) {
    status_flags_ = (status_flags_ & ~kChangeableFlags) | (flags & kChangeableFlags);
    return 0;
  }
  // Whether the caller of the request at hand holds CAP_SYS_ADMIN; the
  // board sets it before every request.
  bool caller_privileged() const { return caller_privileged_; }
  void set_caller_privileged(bool privileged) { caller_privileged_ = privileged; }

  virtual ssize_t read(void* buf, size_t len);
  virtual ssize_t write(const void* buf, size_t len);
  virtual off64_t lseek(off64_t off, int whence);
  // Positioned transfers. By default the transfer runs at `off` through
  // lseek, read or write, and the file offset is put back, so it is left
  // as it was, as pread and pwrite leave it (the board serialises calls).
  // A device that cannot seek fails with ESPIPE, as Linux does.
  virtual ssize_t pread(void* buf, size_t len, off64_t off);
  virtual ssize_t pwrite(const void* buf, size_t len, off64_t off);
  virtual int ioctl(unsigned long request, void* arg);
  virtual int fsync();
  virtual int fdatasync();
  virtual int sync_file_range(off64_t off, off64_t len, unsigned flags);

 private:
  static constexpr int kOpenTimeFlags = O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_CLOEXEC;
  int status_flags_ = 0;
  bool caller_privileged_ = true;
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
