// The sysfs value routines, disk time-outs, RS-485 parameters and the
// fault-tolerance switch on real files: a tmpfs mounted over /sys in a
// private mount namespace stands in for the drivers' attributes, so the
// host's own /sys is never written. The memory size comes from the real
// /proc/meminfo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "kqhal.h"
#include "support/descriptor_count.h"
#include "support/log_capture.h"
#include "support/stdout_capture.h"

namespace {

namespace fs = std::filesystem;

// Runs the library's sysfs routines on attribute files that the tests build themselves. put
// creates a file under the covered /sys, a library call reads or changes it, and slurp returns the
// raw bytes, padding included. The paths are the absolute ones of the real tree, so the fixture
// must have mounted its tmpfs before the first put. The memory size test needs neither the fixture
// nor root.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An existing file is replaced. The temporary stream closes at the end of its statement, so the
// text is in the file before the library opens it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Puts this process into a mount namespace of its own and mounts an empty
// tmpfs over /sys there; when the test ends the process goes back to the
// namespace it came from (the host's /sys was never touched: the private
// namespace's mounts do not propagate).
class PrivateSysfs : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not running as root: a private mount namespace needs CAP_SYS_ADMIN";
    // This descriptor has to be taken before unshare: setns needs it in TearDown to find the way
    // back.
    home_ns_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    home_ns_name_ = fs::read_symlink("/proc/self/ns/mnt");
    if (home_ns_ < 0) GTEST_SKIP() << "cannot open /proc/self/ns/mnt: " << strerror(errno);
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNS) refused: " << strerror(errno);
    // Set as soon as unshare has succeeded, because TearDown also runs after a skip, and a mount
    // refused below must still lead back to the first namespace.
    in_private_ns_ = true;
    // Has to come before the tmpfs mount: the new namespace inherits shared propagation, and a
    // mount made under it would show up on the host too. MS_REC covers the mounts below / as well.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "cannot make the mount namespace private: " << strerror(errno);
    }
    if (mount("kqhal-sys", "/sys", "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs over /sys: " << strerror(errno);
    }
    mounted_ = true;
    // Counted with home_ns_ already open, so TearDown must compare before it closes that
    // descriptor.
    fds_before_ = kqhal::test::open_descriptor_count();
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before_) << "descriptors left open";
      // Detaching works even while a leaked descriptor keeps a file in the tmpfs open, where a
      // plain unmount would fail as busy. It must come before setns, after which /sys is the
      // host's again.
      umount2("/sys", MNT_DETACH);
    }
    if (in_private_ns_) {
      EXPECT_EQ(setns(home_ns_, CLONE_NEWNS), 0) << strerror(errno);
      EXPECT_EQ(fs::read_symlink("/proc/self/ns/mnt"), home_ns_name_) << "back in the namespace the test began in";
    }
    if (home_ns_ >= 0) close(home_ns_);
  }

  int home_ns_ = -1;
  fs::path home_ns_name_;
  bool in_private_ns_ = false;
  bool mounted_ = false;
  int fds_before_ = 0;
};

TEST_F(PrivateSysfs, ValueRoutinesReadAndWriteRealFiles) {
  const std::string dir = "/sys/devices/kqhal/";
  put(dir + "v64", "18446744073709551615\n");
  put(dir + "v32", "-12\n");
  uint64_t v64 = 0;
  int32_t v32 = 0;
  EXPECT_EQ(read_sys_value(dir.c_str(), "v64", &v64), 0);
  EXPECT_EQ(v64, UINT64_MAX);
  EXPECT_EQ(read_sys_value_int(dir.c_str(), "v32", &v32), 0);
  EXPECT_EQ(v32, -12);

  EXPECT_EQ(write_sys_value(dir.c_str(), "v64", 42), 0);
  // The 64-bit writer puts out a fixed 128 bytes, 3 of text and 125 zeros, which also covers the
  // 21 bytes of the old number. The int writer's block is 32 bytes: 2 of text and 30 zeros.
  EXPECT_EQ(slurp(dir + "v64"), "42\n" + std::string(125, '\0'));
  EXPECT_EQ(write_sys_value_int(dir.c_str(), "v32", 7), 0);
  EXPECT_EQ(slurp(dir + "v32"), "7\n" + std::string(30, '\0'));
  EXPECT_EQ(read_sys_value(dir.c_str(), "v64", &v64), 0);
  EXPECT_EQ(v64, 42u) << "the zero padding ends the number";

  kqhal::test::LogCapture log(kqhal::core::kErr);
  EXPECT_EQ(read_sys_value(dir.c_str(), "missing", &v64), -1);
  EXPECT_EQ(read_sys_value_int(dir.c_str(), "missing", &v32), -1);
  EXPECT_EQ(write_sys_value(dir.c_str(), "missing", 1), -1);
  // The int writer answers 0 even when the open fails; only its log line tells. The 64-bit writer
  // above answers -1.
  EXPECT_EQ(write_sys_value_int(dir.c_str(), "missing", 1), 0);
  EXPECT_EQ(log.lines().size(), 3u) << "the 64-bit reader is silent";
  EXPECT_FALSE(fs::exists(dir + "missing")) << "writers never create a file";
  // A folder exists but opens for reading only: the read fails, the
  // read-write opens fail.
  fs::create_directories(dir + "folder");
  // Drops the three lines from the missing file so that the count below starts at zero.
  log.clear();
  EXPECT_EQ(read_sys_value(dir.c_str(), "folder", &v64), -1);
  EXPECT_EQ(read_sys_value_int(dir.c_str(), "folder", &v32), -1);
  EXPECT_EQ(write_sys_value_int(dir.c_str(), "folder", 1), 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("open  " + dir + "folder fail!!!\n"), std::string::npos);
}

TEST_F(PrivateSysfs, DiskTimeOutsFollowTheBlockLink) {
  const std::string device = "/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0";
  put(device + "/timeout", "30\n");
  put(device + "/cmd_timeout", "10\n");
  // The bits from 32 up hold the cost, here 16. The kind and state come back below as 3 and 2, not
  // as the raw 0x2A or 0x0F.
  put(device + "/max_request_io_cost_time", std::to_string((16ull << 32) | (0x2Aull << 16) | 0x0F) + "\n");
  fs::create_directories(device + "/block/sdq");
  fs::create_directories("/sys/block");
  // The target is relative to /sys/block, so its leading .. is /sys. It ends in block/sdq, two
  // levels below the folder that holds the attribute files.
  fs::create_directory_symlink("../devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0/block/sdq",
                               "/sys/block/sdq");
  int value = 0;
  EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, "/dev/sdq", &value), 0);
  EXPECT_EQ(value, 30);
  // 25 differs from the 30 and 10 stored above, so reading it back shows that the write arrived.
  EXPECT_EQ(KqHalSdmmcSetSdInitTimeOut(0, 0, "/dev/sdq", 25), 0);
  EXPECT_EQ(KqHalSdmmcGetSdInitTimeOut(0, 0, "/dev/sdq", &value), 0);
  EXPECT_EQ(value, 25);
  int kind = 0, cost = 0, state = 0;
  EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sdq", &kind, &cost, &state), 0);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(cost, 16);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, "/dev/sdr", &value), -1) << "no link";
}

TEST_F(PrivateSysfs, Rs485AndFaultToleranceParameters) {
  const std::string params = "/sys/module/nvt_serial/parameters/";
  const char* names[] = {"rts_port_index",        "rts_gpio_num",         "rts_gpio_active_high",
                         "delay_rts_before_send", "delay_rts_after_send", "rs485_rx_during_tx"};
  for (const char* n : names) put(params + n, "0\n");
  EXPECT_EQ(KqHalSerialPortRs485Set(2, 71, 1, 0, 3, 1), 0);
  int v[6] = {};
  EXPECT_EQ(KqHalSerialPortRs485Get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{2, 71, 1, 0, 3, 1}));
  fs::remove(params + names[1]);
  kqhal::test::LogCapture log(kqhal::core::kErr);
  // Overwrites the 71 read earlier, so that the last check cannot pass on a stale value.
  v[1] = -1;
  EXPECT_EQ(KqHalSerialPortRs485Get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), -1);
  EXPECT_EQ(v[1], -1);

  put("/sys/module/usb_storage/parameters/sd_fault_tolerance", "");
  fs::create_directories("/sys/bus/usb/drivers/usb-storage");
  // Four steps up from the usb-storage folder lead through drivers, usb and bus to /sys, so the
  // link ends at /sys/module/usb_storage.
  fs::create_directory_symlink("../../../../module/usb_storage", "/sys/bus/usb/drivers/usb-storage/module");
  // The 9 arrives in the file as a bare 1, without the newline and zero padding of the value
  // routines.
  kqHalSdFaultTolerance(9);
  EXPECT_EQ(slurp("/sys/module/usb_storage/parameters/sd_fault_tolerance"), "1");
}

TEST(MemSizeLinux, MatchesTheRealMeminfo) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long expected = -1;
  // The first line is the key, a number and a unit; the number is taken as it stands and the unit
  // stays unread. The stream remains open to the end of the test, so its descriptor is in both
  // counts.
  meminfo >> key >> expected;
  ASSERT_EQ(key, "MemTotal:");
  int fds_before = kqhal::test::open_descriptor_count();
  int total = 0;
  std::string printed = kqhal::test::output_of([&] { total = KqHalMemSizeGet(); });
  EXPECT_EQ(total, expected);
  EXPECT_EQ(printed, "the MemTotal size is " + std::to_string(expected) + "\n");
  EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before);
}

}  // namespace
