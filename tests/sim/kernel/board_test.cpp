// The simulated board's core: its file tree, descriptor table, shell model,
// clock and allocator behave as the library expects of the real platform.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"

namespace kqhal::sim {
namespace {

// Runs a command through the board's popen and returns pclose's status.
int run(Board& board, const std::string& command, std::string* output = nullptr) {
  // The result is a raw wait status, to be taken apart with WIFEXITED and its relatives; -1000
  // stands for a popen that gave no stream. Output is appended to the caller's string, never
  // cleared.
  FILE* stream = board.popen(command.c_str(), "r");
  if (!stream) return -1000;
  char line[256];
  // Reads to the end before pclose. A line longer than 255 characters arrives in pieces, which
  // join up again unchanged.
  while (fgets(line, sizeof line, stream)) {
    if (output) *output += line;
  }
  return board.pclose(stream);
}

TEST(Board, TreeFilesAndLinksLiveUnderTheRoot) {
  Board board;
  board.write_file("/sys/devices/platform/x/block/sdb/device/model", "Ultra\n");
  // The target is relative to the link's own folder, /sys/block, so it leads to
  // /sys/devices/platform/x/block/sdb, where the model file was written.
  board.make_link("/sys/block/sdb", "../devices/platform/x/block/sdb");
  EXPECT_EQ(board.read_file("/sys/block/sdb/device/model"), "Ultra\n");
  char text[128] = {};
  // 31 is the length of the target without a terminating null; the zeroed buffer makes sure the
  // text ends for the comparison below.
  EXPECT_EQ(board.readlink("/sys/block/sdb", text, sizeof text), 31);
  EXPECT_STREQ(text, "../devices/platform/x/block/sdb");
  EXPECT_EQ(board.access("/sys/block/sdc", F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(board.open("/no/such/file", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Board, DescriptorsAreCountedUntilClosed) {
  Board board;
  board.write_file("/proc/version", "Linux\n");
  int fd = board.open("/proc/version", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(board.open_descriptors(), 1u);
  char buf[16] = {};
  EXPECT_EQ(board.read(fd, buf, sizeof buf), 6);
  EXPECT_EQ(board.count("/proc/version", "read"), 1);
  EXPECT_EQ(board.close(fd), 0);
  EXPECT_EQ(board.open_descriptors(), 0u);
  // A second close of the same number must fail and leave the count alone.
  EXPECT_EQ(board.close(fd), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(board.read(fd, buf, 1), -1);
}

TEST(Board, DeviceDescriptorsWorkOnlyThroughTheBoard) {
  Board board;
  add_block_disk(board, "/dev/sdb", 512, 16);
  int fd = board.open("/dev/sdb", O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  uint8_t buf[512] = {};
  EXPECT_EQ(board.read(fd, buf, sizeof buf), 512);
  // The same number handed straight to the real kernel names nothing usable.
  uint64_t bytes = 0;
  // These calls bypass the board while the descriptor is still open on it, so EBADF here does not
  // come from an earlier close.
  EXPECT_EQ(::read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(::write(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(::ioctl(fd, BLKGETSIZE64, &bytes), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(board.close(fd), 0);
}

TEST(Board, PageSizeIsASetting) {
  Board board;
  EXPECT_EQ(board.page_size(), 4096);
  board.set_page_size(16384);
  EXPECT_EQ(board.page_size(), 16384);
  // A size of 0 makes the query itself fail with -1 and EINVAL, which lets a test play a platform
  // that cannot tell its page size.
  board.set_page_size(0);
  EXPECT_EQ(board.page_size(), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Board, ShellAnswersExistenceTestsWithGlobs) {
  Board board;
  board.make_dir("/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0");
  board.make_dir("/sys/bus/usb/devices/1-1.2");
  board.make_dir("/sys/bus/usb/devices/1-1.3");
  auto probe = [](const std::string& path) { return "if [ -e " + path + " ]; then exit 0; else exit 1; fi"; };
  struct Case {
    std::string path;
    int exit_code;
  };
  // The rows cover a plain path with a trailing slash, a glob with one match, a missing path, and
  // globs with no match and with two.
  const Case cases[] = {
      {"/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/", 0},
      {"/sys/devices/platform/f9e00000.sata/ata1/host*/target0:0:0", 0},
      {"/sys/devices/platform/f9e00000.sata/ata2", 1},
      {"/sys/bus/usb/devices/1-1.9*", 1},
      {"/sys/bus/usb/devices/1-1.*", 1},  // two matches: "[" fails, the "if" takes its "else"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int status = run(board, probe(c.path));
    // The exit code means something only if the command exited, so a signal ends the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
  // Commands that exit 1 are recorded as well: five rows, five entries. The counter for commands
  // is kept under an empty path.
  EXPECT_EQ(board.shell().history().size(), std::size(cases));
  EXPECT_EQ(board.count("", "command"), static_cast<long>(std::size(cases)));
}

TEST(Board, ShellKnowsTheWirelessProbeAndTheCacheDrop) {
  Board board;
  const std::string wlan = "ifconfig -a |grep wlan > /dev/null";
  // The same command gives 1 before the interface is added and 0 after, so the answer is worked
  // out at each run.
  EXPECT_EQ(WEXITSTATUS(run(board, wlan)), 1);
  board.add_net_interface("wlan0");
  EXPECT_EQ(WEXITSTATUS(run(board, wlan)), 0);
  // Despite the trailing "&", the write is expected to be done once pclose has returned: the file
  // is read at once.
  EXPECT_EQ(run(board, "echo 3 > /proc/sys/vm/drop_caches &"), 0);
  EXPECT_EQ(board.read_file("/proc/sys/vm/drop_caches"), "3\n");
  EXPECT_EQ(board.count("", "drop_caches"), 1);
}

TEST(Board, UnknownCommandsExit127AndHandlersCanAnswer) {
  Board board;
  std::string out;
  int status = run(board, "lsusb -t", &out);
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_NE(out.find("not found"), std::string::npos);
  // A handler returns nullopt for a command it does not know. The last field of its result is a
  // signal: SIGKILL there makes pclose report a killed command instead of an exit code.
  board.shell().add([](const std::string& cmd) -> std::optional<CommandResult> {
    if (cmd == "lsusb -t") return CommandResult{0, "line 1\nline 2\n", 0};
    if (cmd == "crash") return CommandResult{0, "", SIGKILL};
    return std::nullopt;
  });
  // run appends, so the "not found" text of the first call has to go before the comparison.
  out.clear();
  EXPECT_EQ(run(board, "lsusb -t", &out), 0);
  EXPECT_EQ(out, "line 1\nline 2\n");
  status = run(board, "crash");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Two, because the call that ended in 127 before the handler was added counts too.
  EXPECT_EQ(board.shell().count("lsusb -t"), 2);
  EXPECT_EQ(board.open_streams(), 0u);
}

TEST(Board, ManualClockSteps) {
  Board board;
  // Starts at 1.5 s and moves on 0.25 s with each reading, after the value is given: the readings
  // are 1.5 and 1.75, leaving the clock at 2.0. Advancing by 2 s makes the third reading 4.0.
  board.set_manual_clock(1'500'000'000, 250'000'000);
  timespec a{}, b{};
  board.clock_gettime(CLOCK_MONOTONIC, &a);
  board.clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_EQ(a.tv_sec, 1);
  EXPECT_EQ(a.tv_nsec, 500'000'000);
  EXPECT_EQ(b.tv_sec, 1);
  EXPECT_EQ(b.tv_nsec, 750'000'000);
  board.advance_clock(2'000'000'000);
  board.clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(a.tv_sec, 4);
}

TEST(Board, AllocationsAreZeroedAlignedCountedAndCanFail) {
  Board board;
  // The alignment comes first, then the size; the checks below look at the address and at the last
  // of the 8192 bytes.
  void* p = board.allocate(4096, 8192);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  EXPECT_EQ(static_cast<unsigned char*>(p)[8191], 0);
  EXPECT_EQ(board.live_allocations(), 1u);
  // The count starts at this call, not at the board's first allocation: the next request succeeds
  // and the one after it fails.
  board.fail_allocation(2);
  void* q = board.allocate(8, 16);
  EXPECT_NE(q, nullptr);
  EXPECT_EQ(board.allocate(8, 16), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // Only p and q are live, since the failed request added nothing, so two releases bring the count
  // to zero.
  board.release(q);
  board.release(p);
  EXPECT_EQ(board.live_allocations(), 0u);
}

}  // namespace
}  // namespace kqhal::sim
