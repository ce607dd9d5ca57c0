// A medium kept in a file of a board directory (a disk image, nand.img),
// read and written in place with pread and pwrite: nothing is held back in
// the process, so what one process wrote is what the next read by any
// process finds, and a process killed at any moment leaves every write it
// had been told was done.
//
// Disk images are sparse files: bytes never written are holes, read as
// zeros (the blank byte of a disk), and cost no space. A NAND image starts
// filled with 0xFF, its blank byte, since holes would read as programmed
// zeros.
//
// Range locks are open-file-description locks (F_OFD_SETLKW) on the bytes
// of the range:
// - they lock only those bytes, so processes working on different pages or
//   blocks never wait for each other;
// - the kernel drops them when the process dies, even by SIGKILL, so no
//   stale lock outlives a crash;
// - unlike classic POSIX record locks they belong to the open file, not the
//   process: a close of some other descriptor of the same file does not
//   drop them.
// A forked child shares its parent's open file, and with it the parent's
// locks, so the first lock taken in a child opens the file again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "sim/media/medium.h"

namespace kqhal::sim {

class FileMedium : public Medium {
 public:
  // Creates `path` (replacing a file there) as a medium of `size` bytes of
  // `blank`, readable and writable by its owner only. Throws
  // std::runtime_error naming the file.
  static std::unique_ptr<FileMedium> create(const std::filesystem::path& path, uint64_t size, uint8_t blank);
  // Opens the medium kept in `path`, which must hold exactly `size` bytes;
  // a file that cannot be written is opened for reading (writes then fail
  // with EROFS). `what` names it in messages ("the disk image"). Throws
  // std::runtime_error naming the file and what is wrong.
  static std::unique_ptr<FileMedium> open(const std::filesystem::path& path, uint64_t size, uint8_t blank,
                                          const std::string& what);
  ~FileMedium() override;
  FileMedium(const FileMedium&) = delete;
  FileMedium& operator=(const FileMedium&) = delete;

  const std::filesystem::path& path() const { return path_; }

  int read(uint64_t offset, void* out, size_t len) const override;
  int write(uint64_t offset, const void* in, size_t len) override;
  int fill(uint64_t offset, uint64_t len, uint8_t byte) override;
  int sync() override;
  RangeLock lock(uint64_t offset, uint64_t len, bool exclusive) override;
  uint64_t stored_bytes() const override;

 private:
  FileMedium(std::filesystem::path path, int fd, bool writable, uint64_t size, uint8_t blank);
  // The descriptor to lock through: this process's own open file.
  int lock_fd();

  std::filesystem::path path_;
  int fd_;
  bool writable_;
  pid_t owner_;  // the process that opened fd_
};

}  // namespace kqhal::sim
