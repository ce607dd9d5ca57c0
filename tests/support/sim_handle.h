// A storage handle over a simulated disk, set up as the open calls leave
// it: descriptor opened for direct I/O, geometry queried, the page-aligned
// 1 MiB buffer attached. Released, with its buffer and descriptor, on
// destruction.
#pragma once

#include <fcntl.h>
#include <string.h>

#include <memory>
#include <string>

#include "hal/block_handle.h"
#include "os/kernel.h"
#include "sim/block_disk.h"
#include "sim/board.h"

namespace kqhal::test {

class SimHandle {
 public:
  SimHandle(sim::Board& board, const std::string& path = "/dev/sdb", uint32_t sector_size = 512,
            uint64_t sectors = 8192)
      : disk_(sim::add_block_disk(board, path, sector_size, sectors)) {
    auto& k = os::kernel();
    h_ = static_cast<hDevSdmmc*>(k.allocate(alignof(hDevSdmmc), sizeof(hDevSdmmc)));
    snprintf(h_->_devRealName, sizeof h_->_devRealName, "%s", path.c_str());
    snprintf(h_->_devName, sizeof h_->_devName, "generic_disk");
    h_->hDualFd[0] = k.open(path.c_str(), O_RDWR | O_DIRECT);
    h_->nodeFd = h_->hDualFd[0];
    hDevBlock_blkdev_status_obtain(h_);
    h_->bufA = static_cast<uint8_t*>(k.allocate(4096, hal::kDataBufferSize));
    h_->bufASize = hal::kDataBufferSize;
    h_->bufReady = 1;
  }
  ~SimHandle() {
    auto& k = os::kernel();
    if (h_->hDualFd[0] >= 0) k.close(h_->hDualFd[0]);
    k.release(h_->bufA);
    k.release(h_);
  }
  SimHandle(const SimHandle&) = delete;
  SimHandle& operator=(const SimHandle&) = delete;

  hDevSdmmc* get() const { return h_; }
  hDevSdmmc* operator->() const { return h_; }
  sim::BlockDisk& disk() const { return *disk_; }
  uint8_t* buf() const { return h_->bufA; }

 private:
  std::shared_ptr<sim::BlockDisk> disk_;
  hDevSdmmc* h_;
};

}  // namespace kqhal::test
