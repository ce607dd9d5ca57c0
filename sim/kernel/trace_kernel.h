// A kernel that records every request made of another one: one line per
// call with the arguments that matter (path, descriptor and the path it
// was opened with, request number, offset, length, command), the result
// and, on failure, errno's name and text. Placed in front of the real
// kernel or a simulated board, it shows a field engineer exactly which
// sysfs file, ioctl or command a failing call depended on. errno reaches
// the caller as the inner kernel left it.
//
//   open("/sys/block/sdb", 0x80000) = -1 ENOENT (No such file or directory)
//   ioctl(4 /dev/sdb, 0x80081272) = 0
#pragma once

#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

#include "os/kernel.h"

namespace kqhal::sim {

class TraceKernel : public os::Kernel {
 public:
  // Records the requests passed on to `inner` on `out` (not closed here).
  TraceKernel(os::Kernel& inner, FILE* out) : inner_(inner), out_(out) {}
  ~TraceKernel() = default;
  TraceKernel(const TraceKernel&) = delete;
  TraceKernel& operator=(const TraceKernel&) = delete;

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buf, size_t len) override;
  ssize_t write(int fd, const void* buf, size_t len) override;
  off64_t lseek(int fd, off64_t off, int whence) override;
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override;
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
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
  void* allocate(size_t alignment, size_t size) override;
  void release(void* p) override;

 private:
  // Writes "call = result", with errno when `failed`; returns `result`
  // with errno as it was.
  template <typename R>
  R record(const std::string& call, R result, bool failed);
  // "fd path" for a descriptor opened through this kernel, else "fd".
  std::string fd_text(int fd);

  os::Kernel& inner_;
  FILE* out_;
  std::mutex mutex_;
  std::map<int, std::string> paths_;
};

}  // namespace kqhal::sim
