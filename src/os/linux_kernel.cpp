#include "os/linux_kernel.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kqhal::os {

int LinuxKernel::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LinuxKernel::close(int fd) { return ::close(fd); }
ssize_t LinuxKernel::read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t LinuxKernel::write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
off64_t LinuxKernel::lseek(int fd, off64_t off, int whence) { return ::lseek64(fd, off, whence); }
ssize_t LinuxKernel::pread(int fd, void* buf, size_t len, off64_t off) { return ::pread64(fd, buf, len, off); }
ssize_t LinuxKernel::pwrite(int fd, const void* buf, size_t len, off64_t off) {
  return ::pwrite64(fd, buf, len, off);
}
int LinuxKernel::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int LinuxKernel::fcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }
int LinuxKernel::fsync(int fd) { return ::fsync(fd); }
int LinuxKernel::fdatasync(int fd) { return ::fdatasync(fd); }
int LinuxKernel::sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) {
  return ::sync_file_range(fd, off, len, flags);
}
int LinuxKernel::access(const char* path, int mode) { return ::access(path, mode); }
ssize_t LinuxKernel::readlink(const char* path, char* buf, size_t len) { return ::readlink(path, buf, len); }
int LinuxKernel::flock(int fd, int operation) { return ::flock(fd, operation); }
int LinuxKernel::poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return ::poll(fds, nfds, timeout_ms); }
FILE* LinuxKernel::popen(const char* command, const char* mode) { return ::popen(command, mode); }
int LinuxKernel::pclose(FILE* stream) { return ::pclose(stream); }
int LinuxKernel::clock_gettime(clockid_t clock, timespec* ts) { return ::clock_gettime(clock, ts); }
long LinuxKernel::page_size() { return ::sysconf(_SC_PAGESIZE); }

void* LinuxKernel::allocate(size_t alignment, size_t size) {
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  int rc = ::posix_memalign(&p, alignment, size);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  ::memset(p, 0, size);
  return p;
}

void LinuxKernel::release(void* p) { ::free(p); }

}  // namespace kqhal::os
