// Open by hub port, the state query, card detection and the sysfs listing
// on the real kernel. Each test runs in a child process with a private
// mount namespace: a tmpfs over /sys holds the board's device tree and
// /sys/block links, a tmpfs over /dev holds the nodes, made as block device
// nodes of a real loop device, and the resolvers' existence tests run in the
// real /bin/sh. The data calls move real sectors through direct I/O.
//
// A loop device is no SCSI device: TEST UNIT READY fails on it. So the disk
// branch of the state query is covered here up to its probe (the candidate
// the rules accept is refused by the probe and closed, nothing is kept);
// the kept-descriptor path is covered on the simulated board, and on a
// SCSI disk only by the VM tier. The card branches need no probe and are
// covered whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block/block_handle.h"
#include "core/cmd.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "sim/kernel/board.h"
#include "support/descriptor_count.h"
#include "support/log_capture.h"
#include "support/loop_device.h"

namespace kqhal {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::LoopDevice;

constexpr int kNoNamespace = 77;  // the child's exit code when it cannot make its namespace
constexpr uint64_t kDeviceBytes = 8 << 20;

const std::string kDiskInterface = "/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0";
const std::string kDiskDevice = kDiskInterface + "/host0/target0:0:0/0:0:0:0";
const std::string kCardDevice = "/sys/devices/platform/f0190000.mmc/mmc_host/mmc0/mmc0:aaaa";

void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// The board's device tree in the namespace: a disk behind hub port 2 as
// /dev/sdb and a card in the on-chip MMC slot as /dev/mmcblk0, both nodes
// of the loop device `dev`.
bool make_board(dev_t dev) {
  fs::create_directories("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1:1.0");  // the hub
  write_text(kDiskDevice + "/vendor", "SIMVEND \n");
  write_text(kDiskDevice + "/model", "Loop Disk       \n");
  fs::create_directories(kDiskDevice + "/block/sdb");
  fs::create_symlink("../../../0:0:0:0", kDiskDevice + "/block/sdb/device");
  fs::create_directories(kCardDevice + "/block/mmcblk0");
  fs::create_directories("/sys/block");
  fs::create_symlink(".." + kDiskDevice.substr(4) + "/block/sdb", "/sys/block/sdb");
  fs::create_symlink(".." + kCardDevice.substr(4) + "/block/mmcblk0", "/sys/block/mmcblk0");
  return mknod("/dev/sdb", S_IFBLK | 0600, dev) == 0 && mknod("/dev/mmcblk0", S_IFBLK | 0600, dev) == 0;
}

// Runs `body` in a child process with private /sys and /dev. Returns the
// child's exit code: 0 when its checks passed, kNoNamespace when it could
// not set up.
int run_on_private_board(dev_t dev, const std::function<void()>& body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kqhal-sys", "/sys", "tmpfs", 0, nullptr) != 0 || mount("kqhal-dev", "/dev", "tmpfs", 0, nullptr) != 0 ||
        !make_board(dev)) {
      _exit(kNoNamespace);
    }
    const int fds = test::open_descriptor_count();
    body();
    EXPECT_EQ(test::open_descriptor_count(), fds) << "descriptors left open";
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class TopologyLinux : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    const std::string why = LoopDevice::unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "loop devices unavailable: " << why;
    loop_ = std::make_unique<LoopDevice>(GetParam(), kDeviceBytes);
    if (!loop_->ok()) GTEST_SKIP() << "could not set up a loop device";
    struct stat st {};
    ASSERT_EQ(stat(loop_->path().c_str(), &st), 0);
    dev_ = st.st_rdev;
  }
  void run(const std::function<void()>& body) {
    const int code = run_on_private_board(dev_, body);
    if (code == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "the checks in the private namespace failed (see above)";
  }
  // Bytes of the loop device, read outside the namespace.
  std::vector<uint8_t> device_bytes(off_t at, size_t n) {
    std::vector<uint8_t> bytes(n);
    const int fd = ::open(loop_->path().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pread(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
    ::close(fd);
    return bytes;
  }

  std::unique_ptr<LoopDevice> loop_;
  dev_t dev_ = 0;
};

// Writes `n` bytes of `pattern` from sector 8 through the handle's buffer
// and reads them back.
void move_data(kqHalHandle h, uint8_t pattern, int n) {
  void* buf = nullptr;
  ASSERT_EQ(kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 0), 0);
  memset(buf, pattern, static_cast<size_t>(n));
  EXPECT_EQ(kqHalSdmmcWrite(h, 8, buf, n), n);
  memset(buf, 0, static_cast<size_t>(n));
  EXPECT_EQ(kqHalSdmmcRead(h, 8, buf, n), n);
  EXPECT_EQ(static_cast<uint8_t*>(buf)[n - 1], pattern);
}

TEST_P(TopologyLinux, OpenByHubPortFindsTheNodeThroughTheShell) {
  const uint32_t sector = GetParam();
  run([sector] {
    kqHalHandle h = kqHalSdmmcOpenEx(2, "Generic_Disk", O_RDWR | O_DIRECT);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->_devRealName, "/dev/sdb");
    EXPECT_STREQ(h->model, "SIMVEND Loop Disk       \n");
    EXPECT_EQ(h->hSectorSize, sector);
    EXPECT_EQ(h->hTotalSize, kDeviceBytes);
    EXPECT_EQ(h->bufA, h->bufSlot[1]);
    move_data(h, 0xA5, 16 * static_cast<int>(sector));
    kqHalSdmmcClose(&h);
  });
  EXPECT_EQ(device_bytes(8 * GetParam(), 16 * GetParam()), std::vector<uint8_t>(16 * GetParam(), 0xA5));
}

TEST_P(TopologyLinux, WithoutTheHubTheOnChipCardOpens) {
  run([] {
    test::LogCapture log(core::kNorm);
    kqHalHandle h = kqHalSdmmcOpenNew(0xFF, "sd0", O_RDWR | O_DIRECT, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->_devRealName, "/dev/mmcblk0");
    EXPECT_EQ(h->bufA, h->bufSlot[0]);
    EXPECT_EQ(h->noFlush, 0);
    EXPECT_TRUE(log.contains("host directory is not exist!!!\n"));
    move_data(h, 0x3C, 8192);
    kqHalSdmmcClose(&h);
  });
  EXPECT_EQ(device_bytes(8 * GetParam(), 8192), std::vector<uint8_t>(8192, 0x3C));
}

TEST_P(TopologyLinux, StateQueryDetectionAndListing) {
  run([] {
    // The disk the rules accept does not answer TEST UNIT READY: a loop
    // device has no SCSI side. The query closes it and keeps nothing.
    test::LogCapture log(core::kNorm);
    char node[13];
    EXPECT_EQ(kqHalGetDevState_sync(0x501, 2, node), -1);
    EXPECT_TRUE(log.contains("the GetSenseKey result is not success,fd="));
    EXPECT_EQ(g_hDevProbeFd[4], -1);

    EXPECT_EQ(kqHalGetDevState_sync(0x301, 0, node), 0);
    EXPECT_STREQ(node, "/dev/mmcblk0");
    EXPECT_EQ(kqHalSdmmcDetect(0x301, 0), 1);
    EXPECT_EQ(kqHalSdmmcDetect(0x301, 3), 0);

    char rows[8][128];
    ASSERT_EQ(kqHalGetDevSysfsPath(rows), 2);
    EXPECT_EQ(std::string(rows[0]), kDiskDevice + "/block/sdb");
    EXPECT_EQ(std::string(rows[1]), kCardDevice + "/block/mmcblk0");
  });
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, TopologyLinux, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "sector" + std::to_string(info.param);
                         });

// The existence test of the resolvers answers the same under the real shell
// and the simulated board's shell model, for the trees the resolvers meet.
TEST(ExistenceTestLinux, RealShellAndBoardAgree) {
  struct Case {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::string path;
  } cases[] = {
      {{"/i/host4"}, {}, "/i/host*/"},
      {{"/i/host4", "/i/host5"}, {}, "/i/host*/"},
      {{}, {"/i/host4"}, "/i/host*/"},
      {{}, {"/i/host4"}, "/i/host*"},
      {{"/i"}, {}, "/i/host*/"},
      {{"/i/host4/target4:0:0/4:0:0:1/block/sdd"}, {}, "/i/host4/target4:0:0/4:0:0:1/block/sdd"},
      {{"/i/host4"}, {}, "/i/host40/"},
  };
  char tmpl[] = "/tmp/kqhal-exists-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sim::Board board;
    fs::remove_all(root + "/i");
    for (const auto& d : c.dirs) {
      fs::create_directories(root + d);
      board.make_dir(d);
    }
    for (const auto& f : c.files) {
      write_text(root + f, "");
      board.write_file(f, "");
    }
    auto command = [](const std::string& path) { return "if [ -e " + path + " ]; then exit 0; else exit 1; fi"; };
    const int real = hal_run_cmd(command(root + c.path).c_str());
    int simulated;
    {
      os::ScopedKernel scope(board);
      simulated = hal_run_cmd(command(c.path).c_str());
    }
    EXPECT_EQ(simulated, real);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kqhal
