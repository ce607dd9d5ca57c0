// One bad-block manager across processes: a managed open holds the flock
// of "raw"'s MTD device until its close, so a managed open in another
// process meanwhile is refused with "NandOpen:Bbm Busy" before its manager
// reads anything, and the next one succeeds once the holder has closed its
// handle or died.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/file.h>

#include <filesystem>

#include <string>

#include "kqhal_nand.h"
#include "mtd/mtd_test_support.h"
#include "nandbbm.h"
#include "support/peer_process.h"

namespace kqhal::mtd_test {
namespace {

class ManagerProcesses : public MtdTest {
 protected:
  void TearDown() override {
    if (h) output_of([&] { kqhal_NandClose(&h); });
    MtdTest::TearDown();
  }

  // A managed open of "raw" in this process, its log in `log`.
  NandHandle* open_managed() {
    NandHandle* opened = nullptr;
    errno = 0;
    log = output_of([&] { opened = kqhal_NandOpen("raw", 1); });
    err = errno;
    return opened;
  }
  // Whether the last open was refused as busy, and touched nothing: no
  // read or program of the flash, no table of a manager left behind.
  bool refused_as_busy(long reads_before) {
    const auto lines = lines_of(log);
    return !lines.empty() && is_unit_log_line(lines.back(), "kqhal_nand", "ERR", "NandOpen:Bbm Busy,Dev=raw", "kqhal_NandOpen") &&
           err == EWOULDBLOCK && board->count("/dev/mtd15", "pread") == reads_before &&
           nandbbm_GetFlashRegionRealLen(11, 0) == 0;
  }

  // The peer's steps: 'o' a managed open ('O' opened, 'R' refused as busy
  // and nothing touched, 'X' anything else), 'c' its close ('C').
  char peer_step(char command) {
    if (command == 'o') {
      const long reads = board->count("/dev/mtd15", "pread");
      h = open_managed();
      if (h) return 'O';
      return refused_as_busy(reads) ? 'R' : 'X';
    }
    if (command == 'c') {
      output_of([&] { kqhal_NandClose(&h); });
      return 'C';
    }
    return '?';
  }

  NandHandle* h = nullptr;
  std::string log;
  int err = 0;
};

TEST_F(ManagerProcesses, AnotherProcessIsRefusedUntilTheHolderCloses) {
  test::PeerProcess peer([this](char c) { return peer_step(c); });
  ASSERT_TRUE(peer.running());
  h = open_managed();
  ASSERT_NE(h, nullptr) << log;
  EXPECT_EQ(board->count("/dev/mtd15", "flock"), 1);
  EXPECT_EQ(peer.ask('o'), 'R') << "refused while this process's manager holds the flash";
  output_of([&] { ASSERT_EQ(kqhal_NandClose(&h), 1); });

  EXPECT_EQ(peer.ask('o'), 'O') << "the close let go";
  const long reads = board->count("/dev/mtd15", "pread");
  EXPECT_EQ(open_managed(), nullptr);
  EXPECT_TRUE(refused_as_busy(reads)) << log;
  // The refusal left nothing behind: the in-process claim was given back.
  EXPECT_EQ(peer.ask('c'), 'C');
  h = open_managed();
  EXPECT_NE(h, nullptr) << log;
}

TEST_F(ManagerProcesses, AHolderThatDiesLetsGo) {
  test::PeerProcess peer([this](char c) { return peer_step(c); });
  ASSERT_EQ(peer.ask('o'), 'O');
  const long reads = board->count("/dev/mtd15", "pread");
  EXPECT_EQ(open_managed(), nullptr);
  EXPECT_TRUE(refused_as_busy(reads)) << log;
  peer.kill();
  h = open_managed();
  EXPECT_NE(h, nullptr) << "the kernel dropped the dead holder's lock; " << log;
}

// Another program's lock on the device (a plain `kqhal nand write` of
// "raw" in progress, say) refuses the manager too, and a lock that cannot
// be taken for another reason is reported with the system's text.
TEST_F(ManagerProcesses, AnyHolderOfTheDeviceRefusesTheManager) {
  const int other = board->open("/dev/mtd15", O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(board->flock(other, LOCK_EX | LOCK_NB), 0);
  const long reads = board->count("/dev/mtd15", "pread");
  EXPECT_EQ(open_managed(), nullptr);
  EXPECT_TRUE(refused_as_busy(reads)) << log;
  ASSERT_EQ(board->close(other), 0);

  // A tree without the node's file has nothing to lock: ENOLCK.
  std::filesystem::remove(board->host("/dev/mtd15"));
  EXPECT_EQ(open_managed(), nullptr);
  const auto lines = lines_of(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(is_unit_log_line(lines.back(), "kqhal_nand", "ERR",
                               "NandOpen:Bbm Lock Err,Dev=raw,Node=/dev/mtd15: " + std::string(strerror(ENOLCK)),
                               "kqhal_NandOpen"))
      << log;
  EXPECT_EQ(nandbbm_GetFlashRegionRealLen(11, 0), 0u);
  board->write_file("/dev/mtd15", "");
  h = open_managed();
  EXPECT_NE(h, nullptr) << log;
}

}  // namespace
}  // namespace kqhal::mtd_test
