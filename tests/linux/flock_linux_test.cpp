// The flock table (tests/support/flock_semantics.h) on the real kernel,
// through the production kernel boundary: a plain file, and a character
// device node of its own (made with mknod, as root) like /dev/mtdN. The
// unit tier runs the same table on the simulated board's /dev/mtd15.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/kernel.h"
#include "support/flock_semantics.h"

namespace kqhal {
namespace {

class FlockLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqhal-flock-linux-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FlockLinux, PlainFileAnswersTheTable) {
  const std::string path = (dir_ / "file").string();
  std::ofstream(path).put('x');
  test::run_flock_semantics({os::kernel(), path});
}

TEST_F(FlockLinux, DeviceNodeAnswersTheTable) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // The numbers of /dev/null, in a node of its own: locks belong to the
  // node's inode, so no other process's locks on /dev/null meet these.
  const std::string path = (dir_ / "mtd").string();
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
  test::run_flock_semantics({os::kernel(), path});
}

}  // namespace
}  // namespace kqhal
