// The module calls with the real shell: stand-in insmod, rmmod and lsmod
// programs first in PATH keep a module list the way the kernel names
// modules (dashes become underscores) and record the argument vectors they
// were started with, so the test sees exactly what reached the shell.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kqhal.h"
#include "support/descriptor_count.h"

namespace {

namespace fs = std::filesystem;

class ModulesLinux : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh on this machine";
    std::string pattern = (fs::temp_directory_path() / "kqhal-modules-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const std::string d = dir_.string();
    // Each program logs its argument vector, one argument a line, then acts
    // on the list file "loaded".
    tool("insmod",
         "name=$(basename \"$1\" .ko | tr - _)\n"
         "grep -qx \"$name\" " + d + "/loaded 2>/dev/null && exit 1\n"
         "echo \"$name\" >> " + d + "/loaded\n");
    tool("rmmod",
         "name=$(echo \"$1\" | tr - _)\n"
         "grep -qx \"$name\" " + d + "/loaded 2>/dev/null || exit 1\n"
         "grep -vx \"$name\" " + d + "/loaded > " + d + "/loaded.new; mv " + d + "/loaded.new " + d + "/loaded\n");
    tool("lsmod",
         "echo 'Module                  Size  Used by'\n"
         "[ -e " + d + "/loaded ] || exit 0\n"
         "while read -r m; do printf '%-19s %8d  0\\n' \"$m\" 16384; done < " + d + "/loaded\n");
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (d + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    setenv("PATH", saved_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void tool(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"" << name << "\" \"$@\" >> " << (dir_ / "calls").string()
                     << "\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string saved_path_;
};

TEST_F(ModulesLinux, LoadTestAndUnloadThroughTheShell) {
  int fds_before = kqhal::test::open_descriptor_count();
  EXPECT_EQ(kqHalIsLoad(0x301), 0);
  EXPECT_EQ(kqHalLoad(0x301, nullptr), 0);
  EXPECT_EQ(kqHalIsLoad(0x301), 1) << "lsmod prints the kernel's name usb_storage";
  EXPECT_EQ(kqHalLoad(0x201, nullptr), 1) << "insmod refuses a module already loaded";
  EXPECT_EQ(kqHalLoad(0x1101, nullptr), 0);
  EXPECT_EQ(kqHalIsLoad(0x1101), 1);
  EXPECT_EQ(kqHalIsLoad(0x1001), 0);
  EXPECT_EQ(kqHalUnload(0x201, nullptr), -1);
  EXPECT_EQ(kqHalUnload(0x301, nullptr), 0);
  EXPECT_EQ(kqHalIsLoad(0x301), 0);
  EXPECT_EQ(kqHalUnload(0x999, nullptr), -1);
  // Each tool was started with exactly the table's one argument.
  EXPECT_EQ(calls(),
            "lsmod\n"
            "insmod\n/lib/modules/3.0.8/usb/usb-storage.ko\n"
            "lsmod\n"
            "insmod\n/lib/modules/3.0.8/usb/usb-storage.ko\n"
            "insmod\n/lib/modules/3.0.8/usb/cdc-acm.ko\n"
            "lsmod\n"
            "lsmod\n"
            "rmmod\nusb-storage\n"
            "lsmod\n");
  EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before) << "every pipe is closed";
}

TEST_F(ModulesLinux, SearchStopsReadingALongOutputAtTheFirstMatch) {
  // The command would print forever; the search closes the pipe at the match.
  EXPECT_EQ(ResearchCmdRuslt("echo start; yes kqhal-line", "kqhal-line"), 0);
  EXPECT_EQ(ResearchCmdRuslt("seq 1 2000", "no such text"), -1);
  EXPECT_EQ(ResearchCmdRuslt("exit 3", "x"), -1);
}

}  // namespace
