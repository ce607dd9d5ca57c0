// Storage handles opened and closed from two threads through the device
// registry: both disks register in the same slot (id 2, a hard disk on a
// hub port), a third thread looks slots up meanwhile, and at the end the
// registry holds no handle and the board no descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "block/block_handle.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {

TEST(StorageThreads, OpensAndClosesInTwoThreadsKeepTheRegistryWhole) {
  sim::ScopedBoard board;
  // The storage calls log every step: nothing reaches the threshold.
  const int saved_level = g_debug_level;
  g_debug_level = 6;
  constexpr int kRounds = 200;
  const int ports[2] = {1, 2};
  std::vector<sim::StorageDevice> disks;
  for (int t = 0; t < 2; ++t) {
    sim::DiskConfig config;
    config.letter = static_cast<char>('b' + t);
    disks.push_back(sim::add_usb_disk_behind_hub(*board, ports[t], config, 1 + t));
  }
  ASSERT_EQ(GetDeviceId(0x401, ports[0]), GetDeviceId(0x401, ports[1])) << "one slot for both";
  const int id = GetDeviceId(0x401, ports[0]);

  std::atomic<int> failed{0}, misplaced{0};
  std::atomic<bool> done{false};
  test::output_of([&] {  // and the few lines that bypass it
    std::thread lookups([&] {
      while (!done) get_index_by_port_and_sdnum(ports[0], 0);
    });
    std::vector<std::thread> openers;
    for (int t = 0; t < 2; ++t) {
      openers.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          kqHalHandle h = kqHalSdmmcOpenDev(0x401, ports[t], disks[t].node.c_str(), O_RDWR);
          if (!h) {
            ++failed;
            continue;
          }
          if (disks[t].node != h->_devRealName) ++misplaced;
          kqHalSdmmcClose(&h);
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
    done = true;
    lookups.join();
  });
  g_debug_level = saved_level;

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(misplaced.load(), 0);
  {
    discovery::RegistryLock lock;
    EXPECT_EQ(g_hDevSlots[id].handle, nullptr) << "every close cleared its own registration";
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
}

}  // namespace
}  // namespace kqhal
