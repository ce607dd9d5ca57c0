// A real loop device over a sparse temporary file, with a chosen logical
// sector size, for the tier that runs against the Linux kernel.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kqhal::test {

class LoopDevice {
 public:
  // Why loop devices cannot be made here, or "" when they can.
  static std::string unavailable_reason() {
    if (geteuid() != 0) return "not running as root";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    return "";
  }

  // The backing file lives in `dir` (a tmpfs such as /dev/shm keeps the
  // medium in memory).
  LoopDevice(uint32_t sector_size, uint64_t bytes, const std::string& dir = "/tmp")
      : LoopDevice(sector_size, bytes, false, dir) {}
  // A read-only loop device (LO_FLAGS_READ_ONLY): it opens for writing,
  // and its writes fail with EPERM.
  static LoopDevice read_only(uint32_t sector_size, uint64_t bytes) { return LoopDevice(sector_size, bytes, true, "/tmp"); }

  ~LoopDevice() {
    if (fd_ < 0) return;
    ioctl(fd_, LOOP_CLR_FD, 0);
    close(fd_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  LoopDevice(uint32_t sector_size, uint64_t bytes, bool read_only, const std::string& dir) {
    std::string backing = dir + "/kqhal-loop-XXXXXX";
    int file = mkstemp(backing.data());
    if (file < 0) return;
    unlink(backing.c_str());
    if (ftruncate(file, static_cast<off_t>(bytes)) != 0) {
      close(file);
      return;
    }
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    for (int attempt = 0; control >= 0 && attempt < 8 && fd_ < 0; ++attempt) {
      int n = ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      std::string path = "/dev/loop" + std::to_string(n);
      int dev = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (dev < 0) continue;
      loop_config config{};
      config.fd = static_cast<uint32_t>(file);
      config.block_size = sector_size;
      if (read_only) config.info.lo_flags = LO_FLAGS_READ_ONLY;
      if (ioctl(dev, LOOP_CONFIGURE, &config) == 0) {
        fd_ = dev;
        path_ = path;
      } else {
        close(dev);  // taken by someone else meanwhile: try the next free one
      }
    }
    if (control >= 0) close(control);
    close(file);  // the loop device holds its own reference
  }

  int fd_ = -1;
  std::string path_;
};


}  // namespace kqhal::test
