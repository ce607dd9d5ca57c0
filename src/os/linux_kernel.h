// The production kernel: a direct pass-through to the C library, with no
// caching, retries or policy of its own.
#pragma once

#include "os/kernel.h"

namespace kqhal::os {

class LinuxKernel final : public Kernel {
 public:
  // The default for `mode` is declared in Kernel only, so a call on a LinuxKernel itself must pass
  // all three arguments.
  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buf, size_t len) override;
  ssize_t write(int fd, const void* buf, size_t len) override;
  off64_t lseek(int fd, off64_t off, int whence) override;
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override;
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  // On 32-bit ARM this makes the fcntl64 system call directly, elsewhere it calls the C library.
  int fcntl(int fd, int cmd, long arg) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) override;
  int access(const char* path, int mode) override;
  ssize_t readlink(const char* path, char* buf, size_t len) override;
  int flock(int fd, int operation) override;
  int poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) override;
  FILE* popen(const char* command, const char* mode) override;
  int pclose(FILE* stream) override;
  int clock_gettime(clockid_t clock, timespec* ts) override;
  long page_size() override;
  // Raises an alignment below sizeof(void*) to that size, which posix_memalign requires: 4 becomes
  // 8 on a 64-bit build. posix_memalign returns its error code, so that is copied to errno before
  // null is returned.
  void* allocate(size_t alignment, size_t size) override;
  // Ends in free(), so null is accepted and does nothing.
  void release(void* p) override;
};

}  // namespace kqhal::os
