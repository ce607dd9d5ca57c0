/*
 * Passes each call on to the kernel behind it and writes a line about it once it has returned. The
 * usual path is to call inner_, build the text of the call and hand both to record, which prints
 * them and returns the result with errno put back. open and close keep a map from descriptor to
 * path, which fd_text uses to name a descriptor in later lines. One mutex guards the map and the
 * output, and it is not held during an inner call.
 */
#include "sim/kernel/trace_kernel.h"

#include <errno.h>
#include <string.h>
#include <sys/file.h>

#include <utility>

namespace kqhal::sim {
namespace {

// A null pointer prints as NULL without quotes, which tells it from the text "NULL".
std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "NULL"; }

std::string hex(unsigned long long value) {
  char text[32];
  snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

std::string number(long long value) { return std::to_string(value); }

// "LOCK_EX|LOCK_NB": a flock operation by its flags' names, any other
// bits in hexadecimal.
std::string flock_text(int operation) {
  std::string text;
  // Each named flag found is cleared from `rest`, so what remains at the end has no name here.
  int rest = operation;
  for (auto [flag, name] : {std::pair{LOCK_SH, "LOCK_SH"}, {LOCK_EX, "LOCK_EX"}, {LOCK_UN, "LOCK_UN"}, {LOCK_NB, "LOCK_NB"}}) {
    if (!(operation & flag)) continue;
    text += (text.empty() ? "" : "|") + std::string(name);
    rest &= ~flag;
  }
  // 18 gives "LOCK_EX|0x10", and 0 gives "0x0" rather than an empty text. The cast to unsigned
  // keeps a negative value from being widened with its sign to 64 bits.
  if (rest || text.empty()) text += (text.empty() ? "" : "|") + hex(static_cast<unsigned>(rest));
  return text;
}

// The overloads let record print either kind of result: integers in decimal, pointers as a
// hexadecimal address or NULL.
std::string result_text(long long value) { return std::to_string(value); }
std::string result_text(const void* value) { return value ? hex(reinterpret_cast<uintptr_t>(value)) : "NULL"; }

}  // namespace

template <typename R>
R TraceKernel::record(const std::string& call, R result, bool failed) {
  // Taken before the lock and the output, which may change errno; the failure line and the caller
  // both get this value.
  int err = errno;
  std::lock_guard lock(mutex_);
  if (failed) {
    // strerrorname_np returns null for a number it does not know, and "?" stands in for the name.
    fprintf(out_, "%s = %s %s (%s)\n", call.c_str(), result_text(result).c_str(), strerrorname_np(err) ? strerrorname_np(err) : "?",
            strerror(err));
  } else {
    fprintf(out_, "%s = %s\n", call.c_str(), result_text(result).c_str());
  }
  // Flushed line by line, so the calls before a crash are already written out.
  fflush(out_);
  errno = err;
  return result;
}

std::string TraceKernel::fd_text(int fd) {
  // Takes the mutex itself, and std::mutex is not recursive, so this must not be called with
  // mutex_ held. Callers use it while building the argument of record, before record locks.
  std::lock_guard lock(mutex_);
  auto it = paths_.find(fd);
  return it == paths_.end() ? number(fd) : number(fd) + " " + it->second;
}

int TraceKernel::open(const char* path, int flags, mode_t mode) {
  int fd = inner_.open(path, flags, mode);
  if (fd >= 0) {
    // The lock ends with this block, because record takes the same mutex. A number that is used
    // again simply gets its new path.
    std::lock_guard lock(mutex_);
    paths_[fd] = path ? path : "";
  }
  return record("open(" + quoted(path) + ", " + hex(static_cast<unsigned>(flags)) + ")", fd, fd < 0);
}

int TraceKernel::close(int fd) {
  // The text is built while the map still has the path; after the erase below only the number
  // would be left to show.
  std::string what = "close(" + fd_text(fd) + ")";
  int rc = inner_.close(fd);
  {
    std::lock_guard lock(mutex_);
    paths_.erase(fd);
  }
  return record(what, rc, rc < 0);
}

ssize_t TraceKernel::read(int fd, void* buf, size_t len) {
  ssize_t n = inner_.read(fd, buf, len);
  // The length shown is the one asked for, and the result is what was transferred, so a short read
  // is visible as the difference.
  return record("read(" + fd_text(fd) + ", " + number(static_cast<long long>(len)) + ")", n, n < 0);
}

ssize_t TraceKernel::write(int fd, const void* buf, size_t len) {
  ssize_t n = inner_.write(fd, buf, len);
  return record("write(" + fd_text(fd) + ", " + number(static_cast<long long>(len)) + ")", n, n < 0);
}

off64_t TraceKernel::lseek(int fd, off64_t off, int whence) {
  off64_t at = inner_.lseek(fd, off, whence);
  return record("lseek(" + fd_text(fd) + ", " + number(off) + ", " + number(whence) + ")", at, at < 0);
}

ssize_t TraceKernel::pread(int fd, void* buf, size_t len, off64_t off) {
  ssize_t n = inner_.pread(fd, buf, len, off);
  return record("pread(" + fd_text(fd) + ", " + number(static_cast<long long>(len)) + ", " + number(off) + ")", n,
                n < 0);
}

ssize_t TraceKernel::pwrite(int fd, const void* buf, size_t len, off64_t off) {
  ssize_t n = inner_.pwrite(fd, buf, len, off);
  return record("pwrite(" + fd_text(fd) + ", " + number(static_cast<long long>(len)) + ", " + number(off) + ")", n,
                n < 0);
}

int TraceKernel::ioctl(int fd, unsigned long request, void* arg) {
  int rc = inner_.ioctl(fd, request, arg);
  return record("ioctl(" + fd_text(fd) + ", " + hex(request) + ")", rc, rc < 0);
}

int TraceKernel::fcntl(int fd, int cmd, long arg) {
  int rc = inner_.fcntl(fd, cmd, arg);
  return record("fcntl(" + fd_text(fd) + ", " + number(cmd) + ", " + hex(static_cast<unsigned long>(arg)) + ")", rc,
                rc < 0);
}

int TraceKernel::fsync(int fd) {
  int rc = inner_.fsync(fd);
  return record("fsync(" + fd_text(fd) + ")", rc, rc < 0);
}

int TraceKernel::fdatasync(int fd) {
  int rc = inner_.fdatasync(fd);
  return record("fdatasync(" + fd_text(fd) + ")", rc, rc < 0);
}

int TraceKernel::sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) {
  int rc = inner_.sync_file_range(fd, off, len, flags);
  return record("sync_file_range(" + fd_text(fd) + ", " + number(off) + ", " + number(len) + ", " + hex(flags) + ")",
                rc, rc < 0);
}

int TraceKernel::access(const char* path, int mode) {
  int rc = inner_.access(path, mode);
  return record("access(" + quoted(path) + ", " + number(mode) + ")", rc, rc < 0);
}

ssize_t TraceKernel::readlink(const char* path, char* buf, size_t len) {
  ssize_t n = inner_.readlink(path, buf, len);
  std::string call = "readlink(" + quoted(path) + ")";
  // readlink does not end the buffer with a null byte, so the text is cut to the `n` bytes
  // returned. On failure the buffer is not looked at.
  if (n >= 0) call += " -> \"" + std::string(buf, static_cast<size_t>(n)) + "\"";
  return record(call, n, n < 0);
}

int TraceKernel::flock(int fd, int operation) {
  // This may wait for a long time. Other threads can still make and record calls meanwhile, so
  // lines appear in the order calls finish, not the order they start.
  int rc = inner_.flock(fd, operation);
  return record("flock(" + fd_text(fd) + ", " + flock_text(operation) + ")", rc, rc < 0);
}

int TraceKernel::poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  int rc = inner_.poll(fds, nfds, timeout_ms);
  return record("poll(" + number(static_cast<long long>(nfds)) + " descriptors, " + number(timeout_ms) + " ms)", rc,
                rc < 0);
}

FILE* TraceKernel::popen(const char* command, const char* mode) {
  FILE* stream = inner_.popen(command, mode);
  // The stream prints as its address, the same text pclose shows, so the two lines can be matched.
  record("popen(" + quoted(command) + ", " + quoted(mode) + ")", static_cast<const void*>(stream), !stream);
  return stream;
}

int TraceKernel::pclose(FILE* stream) {
  int rc = inner_.pclose(stream);
  return record("pclose(" + result_text(static_cast<const void*>(stream)) + ")", rc, rc < 0);
}

int TraceKernel::clock_gettime(clockid_t clock, timespec* ts) {
  int rc = inner_.clock_gettime(clock, ts);
  return record("clock_gettime(" + number(clock) + ")", rc, rc < 0);
}

long TraceKernel::page_size() {
  long size = inner_.page_size();
  return record(std::string("page_size()"), size, size < 0);
}

void* TraceKernel::allocate(size_t alignment, size_t size) {
  void* p = inner_.allocate(alignment, size);
  // A null result counts as a failure, so the line then ends with errno's name and text.
  record("allocate(" + number(static_cast<long long>(alignment)) + ", " + number(static_cast<long long>(size)) + ")",
         static_cast<const void*>(p), !p);
  return p;
}

void TraceKernel::release(void* p) {
  inner_.release(p);
  std::lock_guard lock(mutex_);
  // There is no result to report, so the line is written here under the lock instead of through
  // record.
  fprintf(out_, "release(%s)\n", result_text(static_cast<const void*>(p)).c_str());
  fflush(out_);
}

}  // namespace kqhal::sim
