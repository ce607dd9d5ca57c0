/*
 * Keeps a medium's bytes in a regular file and serves them with positioned system calls, so there
 * is no cache and no file position to keep. create and open hand the descriptor to a FileMedium at
 * once, then size, fill or examine the file, and throw if that fails. read and write check the
 * range and go through transfer_all, and fill is built on write; these return 0 or an errno value.
 * lock goes through lock_fd, which may replace the descriptor in a forked child.
 */
#include "sim/media/file_medium.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kqhal::sim {
namespace {

[[noreturn]] void refuse(const std::string& what, const std::filesystem::path& path, const std::string& why) {
  throw std::runtime_error(what + " " + path.string() + " " + why);
}

std::string errno_text() { return strerror(errno); }

// Moves all `len` bytes at `offset` through `transfer` (a pread or pwrite
// of the medium's file), short transfers and interruptions included: 0 or
// an errno value.
template <typename Byte, typename Transfer>
int transfer_all(Byte* p, size_t len, uint64_t offset, Transfer transfer) {
  // If 10 bytes are asked for and 6 move, the next round asks for 4 at an offset 6 higher. A
  // length of 0 makes no call and gives 0.
  while (len > 0) {
    const ssize_t n = transfer(p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file was cut short behind the board's back
    p += n, len -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace

FileMedium::FileMedium(std::filesystem::path path, int fd, bool writable, uint64_t size, uint8_t blank)
    : Medium(size, blank), path_(std::move(path)), fd_(fd), writable_(writable), owner_(getpid()) {}

FileMedium::~FileMedium() { ::close(fd_); }

std::unique_ptr<FileMedium> FileMedium::create(const std::filesystem::path& path, uint64_t size, uint8_t blank) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) refuse("cannot create", path, ": " + errno_text());
  // From here the medium owns fd, so a refusal below closes it. The message is built before that,
  // while errno still holds the cause.
  std::unique_ptr<FileMedium> medium(new FileMedium(path, fd, true, size, blank));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) refuse("cannot size", path, ": " + errno_text());
  // ftruncate extends the file with zeros, so only another blank byte has to be written out.
  if (blank != 0) {
    if (int err = medium->fill(0, size, blank)) refuse("cannot fill", path, ": " + std::string(strerror(err)));
  }
  return medium;
}

std::unique_ptr<FileMedium> FileMedium::open(const std::filesystem::path& path, uint64_t size, uint8_t blank,
                                             const std::string& what) {
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // Only a refusal of write access is tried again for reading; a missing file fails at once.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) refuse(what, path, "cannot be opened: " + errno_text());
  std::unique_ptr<FileMedium> medium(new FileMedium(path, fd, writable, size, blank));
  struct stat st{};
  if (::fstat(fd, &st) != 0) refuse(what, path, "cannot be examined: " + errno_text());
  if (!S_ISREG(st.st_mode)) refuse(what, path, "is not a file");
  if (static_cast<uint64_t>(st.st_size) != size) {
    refuse(what, path, "holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size));
  }
  return medium;
}

int FileMedium::read(uint64_t offset, void* out, size_t len) const {
  if (!inside(offset, len)) return EINVAL;
  return transfer_all(static_cast<uint8_t*>(out), len, offset,
                      [this](uint8_t* p, size_t n, off_t at) { return ::pread(fd_, p, n, at); });
}

int FileMedium::write(uint64_t offset, const void* in, size_t len) {
  if (!inside(offset, len)) return EINVAL;
  if (!writable_) return EROFS;
  return transfer_all(static_cast<const uint8_t*>(in), len, offset,
                      [this](const uint8_t* p, size_t n, off_t at) { return ::pwrite(fd_, p, n, at); });
}

int FileMedium::fill(uint64_t offset, uint64_t len, uint8_t byte) {
  if (!inside(offset, len)) return EINVAL;
  // The pattern is at most 1 MiB and is reused: 2.5 MiB go out as 1, 1 and 0.5 MiB. A failed write
  // ends the fill with the earlier pieces already in the file.
  std::vector<uint8_t> pattern(static_cast<size_t>(std::min<uint64_t>(len, 1 << 20)), byte);
  while (len > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, pattern.size()));
    if (int err = write(offset, pattern.data(), n)) return err;
    offset += n;
    len -= n;
  }
  return 0;
}

int FileMedium::sync() { return ::fdatasync(fd_) == 0 ? 0 : errno; }

int FileMedium::lock_fd() {
  const pid_t self = getpid();
  if (self != owner_) {
    // A forked child: its own open file, so its locks and its parent's
    // exclude each other.
    const int fd = ::open(path_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // The old descriptor is closed only once the new one is open, so fd_ stays usable if the open
    // fails. The parent's copy, and the locks held through it, are not affected by this close.
    if (fd >= 0) {
      ::close(fd_);
      fd_ = fd;
      owner_ = self;
    }
  }
  return fd_;
}

RangeLock FileMedium::lock(uint64_t offset, uint64_t len, bool exclusive) {
  // To fcntl a length of 0 means everything from the offset on, so an empty range must not get
  // that far.
  if (len == 0) return {};
  const int fd = lock_fd();
  struct flock range{};
  // A read lock needs a descriptor open for reading, a write lock one open
  // for writing; a medium opened read-only only ever reads.
  range.l_type = static_cast<short>(exclusive && writable_ ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(len);
  while (::fcntl(fd, F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return RangeLock::failure(errno);
  }
  return RangeLock(fd, offset, len);
}

uint64_t FileMedium::stored_bytes() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return 0;
  // st_blocks counts units of 512 bytes, whatever the file system's own block size.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace kqhal::sim
