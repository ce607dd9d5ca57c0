// A simulated disk on the board and a storage handle over it.
#pragma once

#include <memory>
#include <string>

#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "support/open_handle.h"

namespace kqhal::test {

class SimHandle {
 public:
  // The defaults make a 4 MiB disk: 8192 sectors of 512 bytes.
  SimHandle(sim::Board& board, const std::string& path = "/dev/sdb", uint32_t sector_size = 512,
            uint64_t sectors = 8192)
      : disk_(sim::add_block_disk(board, path, sector_size, sectors)), handle_(path) {}

  hDevSdmmc* get() const { return handle_.get(); }
  hDevSdmmc* operator->() const { return handle_.get(); }
  sim::BlockDisk& disk() const { return *disk_; }
  uint8_t* buf() const { return handle_.buf(); }

 private:
  // Must stay declared before handle_: members are built in this order, so the disk is on the
  // board before OpenHandle opens its path, and the handle is released before disk_ lets go.
  std::shared_ptr<sim::BlockDisk> disk_;
  OpenHandle handle_;
};

}  // namespace kqhal::test
