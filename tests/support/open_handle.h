// A storage handle over a block device node, set up as the open calls
// leave it: made by the library's handle allocation (so the data calls
// take it as one they gave out), descriptor opened for direct I/O,
// geometry queried, the page-aligned 1 MiB buffer attached. Works on
// whatever kernel is in force; released, with its buffer and descriptor,
// on destruction.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <string>

#include "block/block_handle.h"
#include "block/live_handles.h"
#include "os/kernel.h"

namespace kqhal::test {

class OpenHandle {
 public:
  explicit OpenHandle(const std::string& path) {
    auto& k = os::kernel();
    h_ = block::new_handle();
    snprintf(h_->_devRealName, sizeof h_->_devRealName, "%s", path.c_str());
    snprintf(h_->_devName, sizeof h_->_devName, "generic_disk");
    h_->hDualFd[0] = k.open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    h_->nodeFd = h_->hDualFd[0];
    hDevBlock_blkdev_status_obtain(h_);
    h_->bufA = static_cast<uint8_t*>(k.allocate(4096, block::kDataBufferSize));
    h_->bufASize = block::kDataBufferSize;
    h_->bufReady = 1;
  }
  ~OpenHandle() {
    auto& k = os::kernel();
    if (h_->hDualFd[0] >= 0) k.close(h_->hDualFd[0]);
    k.release(h_->bufA);
    block::retire_handle(h_);
    block::free_handle(h_);
  }
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

  hDevSdmmc* get() const { return h_; }
  hDevSdmmc* operator->() const { return h_; }
  uint8_t* buf() const { return h_->bufA; }

 private:
  hDevSdmmc* h_;
};

}  // namespace kqhal::test
