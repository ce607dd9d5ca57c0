// The system's reason for a failed transfer, as the library met it.
//
// The library reports a failed read, write or erase by its result; errno
// after the call is often that of a later request (after a failed sector
// read it asks the disk driver for its state, which a driver without that
// request refuses with EINVAL). This kernel stands in front of the one in
// use, passes every request on unchanged (errno included) and remembers
// the errno of the last data transfer that failed: a read or write of a
// device or file, or an MTD erase or program request. The tool clears it
// before a library call and reads it after one that failed.
#pragma once

#include <errno.h>

#include "sim/kernel/boundary.h"

namespace kqhal::tools {

class FailureWitness : public os::Kernel {
 public:
  explicit FailureWitness(os::Kernel& inner) : inner_(inner) {}

  void clear() { last_errno_ = 0; }
  // errno of the last failed transfer since clear(); 0 for none.
  int last_errno() const { return last_errno_; }

  int open(const char* path, int flags, mode_t mode) override { return inner_.open(path, flags, mode); }
  int close(int fd) override { return inner_.close(fd); }
  ssize_t read(int fd, void* buf, size_t len) override { return watch(inner_.read(fd, buf, len)); }
  ssize_t write(int fd, const void* buf, size_t len) override { return watch(inner_.write(fd, buf, len)); }
  off64_t lseek(int fd, off64_t off, int whence) override { return inner_.lseek(fd, off, whence); }
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override { return watch(inner_.pread(fd, buf, len, off)); }
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override {
    return watch(inner_.pwrite(fd, buf, len, off));
  }
  int ioctl(int fd, unsigned long request, void* arg) override;
  int fcntl(int fd, int cmd, long arg) override { return inner_.fcntl(fd, cmd, arg); }
  int fsync(int fd) override { return watch(inner_.fsync(fd)); }
  int fdatasync(int fd) override { return watch(inner_.fdatasync(fd)); }
  int sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) override {
    return inner_.sync_file_range(fd, off, len, flags);
  }
  int access(const char* path, int mode) override { return inner_.access(path, mode); }
  ssize_t readlink(const char* path, char* buf, size_t len) override { return inner_.readlink(path, buf, len); }
  int flock(int fd, int operation) override { return inner_.flock(fd, operation); }
  int poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) override { return inner_.poll(fds, nfds, timeout_ms); }
  FILE* popen(const char* command, const char* mode) override { return inner_.popen(command, mode); }
  int pclose(FILE* stream) override { return inner_.pclose(stream); }
  int clock_gettime(clockid_t clock, timespec* ts) override { return inner_.clock_gettime(clock, ts); }
  long page_size() override { return inner_.page_size(); }
  void* allocate(size_t alignment, size_t size) override { return inner_.allocate(alignment, size); }
  void release(void* p) override { inner_.release(p); }

 private:
  // Defined here: callers that inline the requests above (speculative
  // devirtualisation of the kernel boundary's calls) need it.
  template <typename R>
  R watch(R result) {
    if (result < 0) last_errno_ = errno;
    return result;
  }

  os::Kernel& inner_;
  int last_errno_ = 0;
};

// The witness in front of the kernel in use (a session installs one in
// front of all), or null when there is none.
FailureWitness* current_witness();

}  // namespace kqhal::tools
