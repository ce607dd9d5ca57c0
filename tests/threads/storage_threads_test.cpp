// Storage handles opened and closed from two threads through the device
// registry: both disks register in the same slot (id 2, a hard disk on a
// hub port), a third thread looks slots up meanwhile, and at the end the
// registry holds no handle and the board no descriptor. And state queries
// of one device racing the opens and closes of its handle: a query reads
// the handle of the device's slot, which a close must take out of the slot
// before it changes or frees it.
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
#include "support/registry_guard.h"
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

TEST(StorageThreads, StateQueriesRacingOpensAndClosesOfTheSameDevice) {
  sim::ScopedBoard board;
  test::RegistryGuard registry;  // closes the descriptor the queries keep
  const int saved_level = g_debug_level;
  g_debug_level = 6;
  constexpr int kRounds = 150;
  sim::DiskConfig config;
  config.letter = 'a';
  const sim::StorageDevice sata = sim::add_sata_disk(*board, config);
  const int id = GetDeviceId(0x401, 0);
  // Each open registers its handle in the device's slot: what the queries read.
  bool registered = false;
  test::output_of([&] {
    kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, sata.node.c_str(), O_RDWR);
    registered = h && g_hDevSlots[id].handle == h;
    kqHalSdmmcClose(&h);
  });
  ASSERT_TRUE(registered);

  std::atomic<int> failed_opens{0}, absent{0}, smr_failures{0};
  std::atomic<bool> done{false};
  test::output_of([&] {
    // The queries find the disk once and then probe the descriptor they
    // keep; with one kept, each looks at the slot's handle first.
    std::thread queries([&] {
      char node[13];
      while (!done) {
        if (kqHalGetDevState_sync(0x401, 0, node) != 0) ++absent;
      }
    });
    // The SMR flag of the common dispatcher reads every slot.
    std::thread smr([&] {
      int32_t flag = 0;
      while (!done) {
        if (kqHalCommonIoctl(0x2004, &flag) != 0) ++smr_failures;
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, sata.node.c_str(), O_RDWR);
      if (!h) {
        ++failed_opens;
        continue;
      }
      kqHalSdmmcClose(&h);
    }
    done = true;
    queries.join();
    smr.join();
  });
  g_debug_level = saved_level;

  EXPECT_EQ(failed_opens.load(), 0);
  EXPECT_EQ(absent.load(), 0) << "the disk never went";
  EXPECT_EQ(smr_failures.load(), 0);
  {
    discovery::RegistryLock lock;
    EXPECT_EQ(g_hDevSlots[id].handle, nullptr) << "every close took its handle out of the slot";
  }
  registry.reset();
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
}

}  // namespace
}  // namespace kqhal
