// The kernel calls the library makes of the board (os::Kernel): a
// descriptor table of device descriptors and host files of the tree, the
// shell's streams, the clock and the allocator. Every call is counted
// (Board::count) under the board path it reaches.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/kernel/board.h"

namespace kqhal::sim {
namespace fs = std::filesystem;

namespace {

std::string hex_request(unsigned long request) {
  char text[32];
  snprintf(text, sizeof text, "ioctl:0x%lx", request);
  return text;
}

}  // namespace

Board::Descriptor* Board::find(int fd) {
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : &it->second;
}

std::shared_ptr<DeviceNode> Board::node_at(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

template <typename Transfer>
ssize_t Board::in_tree(bool exclusive, Transfer&& transfer) {
  if (!tree_guard_) return transfer();
  std::shared_ptr<void> held = tree_guard_(exclusive);
  if (!held) return -1;
  return transfer();
}

int Board::open(const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  std::string p(path ? path : "");
  bump(p, "open");
  const bool cloexec = (flags & O_CLOEXEC) != 0;
  if (!cloexec) note_inheritable(p);
  if (auto node = node_at(p)) {
    auto device = node->open(flags);
    if (!device) return -1;
    // The number is a descriptor that can do nothing: a call that bypasses
    // the board and reaches the real kernel with it fails with EBADF. It
    // holds the node's placeholder (the file its locks are taken on, also
    // once the node is removed), or the root when the tree has none.
    int fd = ::open(host(p).c_str(), O_PATH | O_CLOEXEC);
    const bool placeholder = fd >= 0;
    if (fd < 0) fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    device->open_with(flags);
    descriptors_[fd] = Descriptor{p, std::move(device), cloexec};
    descriptors_[fd].placeholder = placeholder;
    return fd;
  }
  // Host files are opened without O_DIRECT: tmpfs refuses it and the
  // fixtures are plain text.
  int read_error = 0;
  if (!refused_.empty()) {
    std::error_code ec;
    auto refusal = refused_.find(fs::weakly_canonical(host(p), ec));
    if (!ec && refusal != refused_.end()) {
      if (refusal->second.open_error) return fail(refusal->second.open_error);
      read_error = refusal->second.read_error;
    }
  }
  int fd = ::open(host(p).c_str(), (flags & ~O_DIRECT) | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  descriptors_[fd] = Descriptor{p, nullptr, cloexec, read_error};
  return fd;
}

int Board::close(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "close");
  if (d->lock_fd >= 0) ::close(d->lock_fd);
  descriptors_.erase(fd);
  return ::close(fd);
}

ssize_t Board::read(int fd, void* buf, size_t len) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "read");
  if (d->device) return d->device->read(buf, len);
  if (d->read_error) return fail(d->read_error);
  return in_tree(false, [&] { return ::read(fd, buf, len); });
}

ssize_t Board::write(int fd, const void* buf, size_t len) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "write");
  if (d->device) return d->device->write(buf, len);
  return in_tree(true, [&] { return ::write(fd, buf, len); });
}

off64_t Board::lseek(int fd, off64_t off, int whence) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "lseek");
  return d->device ? d->device->lseek(off, whence) : ::lseek64(fd, off, whence);
}

ssize_t Board::pread(int fd, void* buf, size_t len, off64_t off) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "pread");
  if (d->device) return d->device->pread(buf, len, off);
  if (d->read_error) return fail(d->read_error);
  return in_tree(false, [&] { return ::pread64(fd, buf, len, off); });
}

ssize_t Board::pwrite(int fd, const void* buf, size_t len, off64_t off) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "pwrite");
  if (d->device) return d->device->pwrite(buf, len, off);
  return in_tree(true, [&] { return ::pwrite64(fd, buf, len, off); });
}

int Board::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "ioctl");
  bump(d->path, hex_request(request));
  if (!d->device) return fail(ENOTTY);
  d->device->set_caller_privileged(!unprivileged_);
  return d->device->ioctl(request, arg);
}

int Board::fcntl(int fd, int cmd, long arg) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) {
    // popen streams are real descriptors the board does not track.
    return ::fcntl(fd, cmd, arg);
  }
  bump(d->path, "fcntl");
  switch (cmd) {
    // Close-on-exec as the library asked for it (the host descriptor
    // behind always has it).
    case F_GETFD: return d->cloexec ? FD_CLOEXEC : 0;
    case F_SETFD: d->cloexec = (arg & FD_CLOEXEC) != 0; return 0;
    default: break;
  }
  if (!d->device) return ::fcntl(fd, cmd, arg);
  if (cmd == F_GETFL) return d->device->status_flags();
  if (cmd == F_SETFL) return d->device->set_status_flags(static_cast<int>(arg));
  return fail(EINVAL);
}

int Board::fsync(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "fsync");
  return d->device ? d->device->fsync() : ::fsync(fd);
}

int Board::fdatasync(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "fdatasync");
  return d->device ? d->device->fdatasync() : ::fdatasync(fd);
}

int Board::sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "sync_file_range");
  return d->device ? d->device->sync_file_range(off, len, flags) : ::sync_file_range(fd, off, len, flags);
}

int Board::access(const char* path, int mode) {
  std::lock_guard lock(mutex_);
  bump(path, "access");
  return ::access(host(path).c_str(), mode);
}

ssize_t Board::readlink(const char* path, char* buf, size_t len) {
  std::lock_guard lock(mutex_);
  bump(path, "readlink");
  return ::readlink(host(path).c_str(), buf, len);
}

int Board::flock(int fd, int operation) {
  int mine = -1;
  {
    std::lock_guard lock(mutex_);
    Descriptor* d = find(fd);
    if (!d) return fail(EBADF);
    bump(d->path, "flock");
    int target = fd;
    if (d->device) {
      // The open of the placeholder this descriptor locks through, made
      // from the reserved descriptor (so a removed node still has it).
      if (!d->placeholder) return fail(ENOLCK);  // no file in the tree to lock
      if (d->lock_fd < 0) {
        const std::string reserved = "/proc/self/fd/" + std::to_string(fd);
        d->lock_fd = ::open(reserved.c_str(), O_RDONLY | O_CLOEXEC);
        if (d->lock_fd < 0) return -1;
      }
      target = d->lock_fd;
    }
    // A duplicate shares the open and its lock; it keeps the open alive
    // while the lock is waited for outside the board's mutex, so a close
    // of `fd` meanwhile never leaves a number another open may reuse.
    mine = ::fcntl(target, F_DUPFD_CLOEXEC, 0);
    if (mine < 0) return -1;
  }
  // A waiting LOCK_EX must not hold the board: the holder may be a thread
  // of this process that needs it to finish and let go.
  const int rc = ::flock(mine, operation);
  const int err = errno;
  ::close(mine);
  errno = err;
  return rc;
}

int Board::poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return ::poll(fds, nfds, timeout_ms); }

FILE* Board::popen(const char* command, const char* mode) {
  std::lock_guard lock(mutex_);
  bump("", "command");
  if (!mode || mode[0] != 'r') return errno = EINVAL, nullptr;
  if (!strchr(mode, 'e')) note_inheritable(std::string("popen:") + (command ? command : ""));
  CommandResult result = shell_.run(command ? command : "");
  // The output waits in an anonymous memory file (never in the board's
  // tree, which may be shared): the reader sees it, then end of file, as
  // from a pipe whose writer has exited.
  int fd = ::memfd_create("kqhal-sim-command", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::write(fd, result.output.data(), result.output.size()) != static_cast<ssize_t>(result.output.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "r");
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  streams_[stream] = std::move(result);
  return stream;
}

int Board::pclose(FILE* stream) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return fail(ECHILD);
  CommandResult result = std::move(it->second);
  streams_.erase(it);
  fclose(stream);
  if (result.signal) return result.signal & 0x7f;
  return (result.exit_code & 0xff) << 8;
}

int Board::clock_gettime(clockid_t clock, timespec* ts) {
  std::lock_guard lock(mutex_);
  if (!manual_clock_) return ::clock_gettime(clock, ts);
  ts->tv_sec = clock_ns_ / 1000000000;
  ts->tv_nsec = clock_ns_ % 1000000000;
  clock_ns_ += clock_step_ns_;
  return 0;
}

long Board::page_size() {
  std::lock_guard lock(mutex_);
  bump("", "page_size");
  return page_size_ > 0 ? page_size_ : fail(EINVAL);
}

void* Board::allocate(size_t alignment, size_t size) {
  std::lock_guard lock(mutex_);
  bump("", "allocate");
  if (fail_allocation_in_ > 0 && --fail_allocation_in_ == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&p, alignment, size) != 0) {
    errno = ENOMEM;
    return nullptr;
  }
  memset(p, 0, size);
  allocations_.insert(p);
  return p;
}

void Board::release(void* p) {
  std::lock_guard lock(mutex_);
  if (!p) return;
  bump("", "release");
  allocations_.erase(p);
  free(p);
}

}  // namespace kqhal::sim
