// The guest's test program: every vm suite, with a check that no test
// leaves a descriptor open on the real kernel. Two more modes serve the
// guest's /init around a reload of the NAND driver:
//   kqhal_vm_tests --save-flash IMAGE BAD_BLOCKS LAST_MTD
//   kqhal_vm_tests --restore-flash IMAGE
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "support/descriptor_count.h"
#include "vm/flash_image.h"

namespace {

class DescriptorLeakCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = kqhal::test::open_descriptor_count(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    int now = kqhal::test::open_descriptor_count();
    if (now != before_) {
      ADD_FAILURE_AT(info.file(), info.line()) << (now - before_) << " descriptor(s) left open";
    }
  }
  int before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--save-flash") == 0) {
    return kqhal::vm::save_flash_image(argv[2], argv[3], atoi(argv[4])) ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "--restore-flash") == 0) {
    return kqhal::vm::restore_flash_image(argv[2]) ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new DescriptorLeakCheck);
  return RUN_ALL_TESTS();
}
