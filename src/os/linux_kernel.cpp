#include "os/linux_kernel.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The board runs a C library of its kernel's era (the 3.0 series), far
// older than the one the ARM builds link against, and the library must load
// there: on 32-bit ARM it binds no C library symbol of a version newer than
// GLIBC_2.7 (the symbol_versions test reads the built library's needs). Two
// calls would bind newer ones, so there they go to the kernel directly, as
// the board's C library itself does:
// - fcntl: with 64-bit file offsets the C library's headers make every
//   fcntl call one of fcntl64 (GLIBC_2.28); older C libraries made the
//   fcntl64 system call inside fcntl.
// - clock_gettime: in the C library only since 2.17 (librt before, which
//   the library must not need). Binding its older version would pass the
//   check here, where librt's calls joined the C library, and fail to load
//   on the board. The board's kernel has no clock in the vDSO on ARM: the
//   system call is what any C library makes there.
// A versioned binding (.symver) instead would break the static links of the
// vm tier's guest programs, which carry these objects too.
#if defined(__arm__)
#define KQHAL_KERNEL_CALLS_DIRECT 1
// The clock_gettime system call fills the kernel's 32-bit timespec: the C
// library's must be that one (no _TIME_BITS=64).
static_assert(sizeof(timespec) == 2 * sizeof(long), "the 32-bit timespec of the clock_gettime system call");
#else
#define KQHAL_KERNEL_CALLS_DIRECT 0
#endif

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
// fcntl(fd, cmd, arg): its result, or -1 with errno set.
int LinuxKernel::fcntl(int fd, int cmd, long arg) {
#if KQHAL_KERNEL_CALLS_DIRECT
  return static_cast<int>(::syscall(SYS_fcntl64, fd, cmd, arg));
#else
  return ::fcntl(fd, cmd, arg);
#endif
}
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
// clock_gettime(clock, ts): 0 with *ts set, or -1 with errno set.
int LinuxKernel::clock_gettime(clockid_t clock, timespec* ts) {
#if KQHAL_KERNEL_CALLS_DIRECT
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
#else
  return ::clock_gettime(clock, ts);
#endif
}
long LinuxKernel::page_size() { return ::sysconf(_SC_PAGESIZE); }

void* LinuxKernel::allocate(size_t alignment, size_t size) {
  void* p = nullptr;
  // posix_memalign rejects alignments smaller than a pointer. A NandHandle asks for 4, which
  // becomes 8 on a 64-bit build.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  int rc = ::posix_memalign(&p, alignment, size);
  if (rc != 0) {
    // posix_memalign returns its error code instead of setting errno, so it is copied to keep
    // errno the error channel for callers.
    errno = rc;
    return nullptr;
  }
  ::memset(p, 0, size);
  return p;
}

// Blocks from posix_memalign are freed with free, which ignores null.
void LinuxKernel::release(void* p) { ::free(p); }

}  // namespace kqhal::os
