// Advisory locks on the guest's MTD devices (nandsim behind mtdchar): the
// flock table the simulated board answers (tests/support/flock_semantics.h)
// on the real /dev/mtd15, and the library's two uses of them: a managed
// handle holds /dev/mtd15, so a managed open in another process is refused
// until it closes, and a "sys.info" setter waits while another writer
// holds the "sys.info" device.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "mtd.h"
#include "os/kernel.h"
#include "support/flock_semantics.h"
#include "support/peer_process.h"
#include "support/stdout_capture.h"

namespace kqhal::vm {
namespace {

using test::output_of;

TEST(DeviceLocksVm, MtdDeviceAnswersTheFlockTable) { test::run_flock_semantics({os::kernel(), "/dev/mtd15"}); }

TEST(DeviceLocksVm, AManagedHandleHoldsRawAgainstOtherProcesses) {
  // The peer: 'o' a managed open ('O', or 'R' refused with EWOULDBLOCK and
  // the busy line), 'c' its close.
  NandHandle* theirs = nullptr;
  test::PeerProcess peer([&](char c) {
    if (c == 'c') {
      output_of([&] { kqhal_NandClose(&theirs); });
      return 'C';
    }
    errno = 0;
    const std::string log = output_of([&] { theirs = kqhal_NandOpen("raw", 1); });
    if (theirs) return 'O';
    return errno == EWOULDBLOCK && log.find("NandOpen:Bbm Busy,Dev=raw") != std::string::npos ? 'R' : 'X';
  });
  NandHandle* mine = nullptr;
  output_of([&] { mine = kqhal_NandOpen("raw", 1); });
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(peer.ask('o'), 'R');
  output_of([&] { kqhal_NandClose(&mine); });
  EXPECT_EQ(peer.ask('o'), 'O');
  // The kernel's own answer to anyone else meanwhile.
  const int fd = ::open("/dev/mtd15", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(peer.ask('c'), 'C');
  EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  ::close(fd);
}

// The setter sets the count the partition holds (0, on the fresh flash the
// record tests after this one expect), so it takes its turn and writes
// nothing.
TEST(DeviceLocksVm, ASysInfoSetterWaitsForTheWriterBeforeIt) {
  // The peer is forked first: a child forked later would share the lock
  // below (its copy of the descriptor) and wait for itself.
  test::PeerProcess peer([](char) {
    int done = 0;
    output_of([&] { done = kqhal_SetEmrgSysAbnResetCnt(0); });
    return done == 1 ? 'S' : 'X';
  });
  const int index = Mtd_GetPartIndex("sys.info");
  ASSERT_GE(index, 0);
  const std::string node = "/dev/mtd" + std::to_string(index);
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another writer's turn
  peer.send('s');
  EXPECT_FALSE(peer.answers_within(300)) << "the setter went on while another writer held its turn";
  ::close(fd);
  EXPECT_EQ(peer.answer(), 'S');
}

}  // namespace
}  // namespace kqhal::vm
