// The private mount namespace fixture (tests/support/private_mounts.h): what
// it shows the test and the commands the test starts, and that the machine
// gets its own /sys and /dev back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "support/loop_device.h"
#include "support/private_mounts.h"

namespace kqhal {
namespace {

TEST(PrivateMountsLinux, ShowsOnlyWhatTheTestBuildsAndLeavesNothing) {
  for (const std::string& why : {test::LoopDevice::unavailable_reason(), test::PrivateMounts::unavailable_reason()}) {
    if (!why.empty()) GTEST_SKIP() << "needs loop devices and mount namespaces: " << why;
  }
  test::LoopDevice loop(512, 1 << 20);
  ASSERT_TRUE(loop.ok());
  {
    test::PrivateMounts mounts;
    ASSERT_TRUE(mounts.ok()) << mounts.error();
    ASSERT_EQ(test::show_scsi_disk(mounts, loop.path(), 'q', test::kSataDeviceDir), "/dev/sdq") << mounts.error();
    EXPECT_NE(access("/dev/loop-control", F_OK), 0) << "the machine's /dev is covered";
    EXPECT_NE(access(("/sys/block/" + loop.path().substr(5)).c_str(), F_OK), 0) << "the machine's /sys is covered";
    EXPECT_EQ(access("/dev/null", W_OK), 0);
    char link[256] = {};
    ASSERT_GT(readlink("/sys/block/sdq", link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "../devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0/block/sdq");
    // The real shell, started from here, sees the same tree, attributes
    // through the link included, and the bound disk is a block device.
    EXPECT_EQ(system("test -b /dev/sdq && grep -q '^SIM DISK        $' /sys/block/sdq/device/model"), 0);
  }
  EXPECT_EQ(access("/dev/loop-control", F_OK), 0) << "back in the machine's namespace";
  EXPECT_NE(access("/dev/sdq", F_OK), 0);
  EXPECT_NE(access("/sys/block/sdq", F_OK), 0);
  EXPECT_NE(system("test -e /dev/sdq"), 0) << "other processes never saw it";
}

}  // namespace
}  // namespace kqhal
