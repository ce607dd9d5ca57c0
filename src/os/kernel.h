// The kernel boundary: every request the library makes of the platform goes
// through one Kernel object, so the library can run on the real kernel or on
// the simulated board unchanged. errno is the error channel, as with the
// real calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

namespace kqhal::os {

class Kernel {
 public:
  // files and devices
  virtual int open(const char* path, int flags, mode_t mode = 0) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t read(int fd, void* buf, size_t len) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t len) = 0;
  virtual off64_t lseek(int fd, off64_t off, int whence) = 0;
  // Positioned transfers: they leave the descriptor's file offset alone, so
  // threads sharing a descriptor never move each other's data.
  virtual ssize_t pread(int fd, void* buf, size_t len, off64_t off) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int fcntl(int fd, int cmd, long arg) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fdatasync(int fd) = 0;
  virtual int sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) = 0;
  virtual int access(const char* path, int mode) = 0;
  virtual ssize_t readlink(const char* path, char* buf, size_t len) = 0;
  // An advisory lock on the open file behind `fd` (flock(2): LOCK_SH,
  // LOCK_EX or LOCK_UN, with LOCK_NB not to wait). It belongs to the open
  // file, not to the descriptor number or the process: another open of the
  // same file, in this process or another, is refused or waits, and the
  // kernel drops it when the last descriptor of that open is closed, also
  // when its process dies.
  virtual int flock(int fd, int operation) = 0;
  // Waits for a descriptor (the command runner's pipe) instead of spinning.
  virtual int poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) = 0;
  // processes: the shell commands of the command runner and the module calls
  virtual FILE* popen(const char* command, const char* mode) = 0;
  virtual int pclose(FILE* stream) = 0;
  // time and memory
  virtual int clock_gettime(clockid_t clock, timespec* ts) = 0;
  // The size of a memory page in bytes (the alignment of the data buffers),
  // or -1 with errno set when it cannot be told.
  virtual long page_size() = 0;
  virtual void* allocate(size_t alignment, size_t size) = 0;  // zero-filled
  virtual void release(void* p) = 0;

 protected:
  // Kernels are never destroyed through this interface. Not virtual, so the
  // production kernel is trivially destructible: its static instance is
  // never destroyed and stays usable from atexit handlers and static
  // destructors, and the shared library needs no C++ runtime for it.
  ~Kernel() = default;
};

// The kernel in force: the real one unless a ScopedKernel replaced it.
Kernel& kernel();

// Installs another kernel for the lifetime of the object and restores the
// previous one afterwards. Not thread-safe: install before starting threads.
class ScopedKernel {
 public:
  explicit ScopedKernel(Kernel& replacement);
  ~ScopedKernel();
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;

 private:
  Kernel* previous_;
};

}  // namespace kqhal::os
