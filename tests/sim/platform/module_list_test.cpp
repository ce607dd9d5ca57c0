// The board's module list behind insmod, rmmod and lsmod: kernel names,
// the tools' exit codes, lsmod's format and /sys/module.
#include "sim/platform/module_list.h"

#include <gtest/gtest.h>

#include "sim/kernel/board.h"

namespace kqhal::sim {
namespace {

// Runs insmod, rmmod and lsmod through the board's shell and checks their exit codes against the
// module list and /sys/module. One board and one list serve the whole test, so the steps depend on
// their order: a second insmod fails because the first one succeeded. User counts, forced failures
// and the presence of lsmod are set on the list object and change what later commands answer.
TEST(ModuleList, ToolsKeepTheListAsTheKernelDoes) {
  Board board;
  auto list = ModuleList::install(board);
  add_board_module_files(board);
  Shell& sh = board.shell();
  EXPECT_EQ(sh.run("lsmod").output, "Module                  Size  Used by\n");
  EXPECT_EQ(sh.run("insmod /lib/modules/3.0.8/usb/usb-storage.ko").exit_code, 0);
  EXPECT_EQ(sh.run("insmod /lib/modules/3.0.8/usb/usb-storage.ko").exit_code, 1) << "File exists";
  EXPECT_EQ(sh.run("insmod /appset/ko/8188eu.ko").exit_code, 0);
  EXPECT_EQ(sh.run("insmod /appset/ko/missing.ko").exit_code, 1) << "no such file";
  EXPECT_EQ(list->names(), (std::vector<std::string>{"8188eu", "usb_storage"}));
  const std::string listing = sh.run("lsmod").output;
  // The leading newline ties the name to the start of a row, and the trailing spaces check the
  // column padding.
  EXPECT_NE(listing.find("\nusb_storage         "), std::string::npos) << listing;
  EXPECT_EQ(listing.find("usb-storage"), std::string::npos) << "lsmod prints the kernel's name";
  EXPECT_TRUE(board.exists("/sys/module/usb_storage/initstate"));

  list->set_users("usb_storage", 1);
  EXPECT_EQ(sh.run("rmmod usb-storage").exit_code, 1) << "in use";
  list->set_users("usb_storage", 0);
  EXPECT_EQ(sh.run("rmmod usb-storage").exit_code, 0) << "either spelling";
  EXPECT_EQ(sh.run("rmmod usb_storage").exit_code, 1) << "not loaded";
  EXPECT_FALSE(board.exists("/sys/module/usb_storage"));

  // The fault is set under the file's spelling, the lookup uses the kernel's. A failed insmod must
  // not add the module.
  list->fail_insmod("cdc-acm", 2);
  EXPECT_EQ(sh.run("insmod /lib/modules/3.0.8/usb/cdc-acm.ko").exit_code, 2);
  EXPECT_FALSE(list->loaded("cdc_acm"));
  list->set_lsmod_present(false);
  EXPECT_EQ(sh.run("lsmod").exit_code, 127);
  EXPECT_EQ(sh.run("insmodx /appset/ko/8188eu.ko").exit_code, 127) << "other commands are not the list's";
}

}  // namespace
}  // namespace kqhal::sim
