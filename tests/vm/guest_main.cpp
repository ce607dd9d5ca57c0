// The guest's test program: every vm suite, with a check that no test
// leaves a descriptor open on the real kernel. Two more modes serve the
// guest's /init around a reload of the NAND driver:
//   kqhal_vm_tests --save-flash IMAGE BAD_BLOCKS LAST_MTD
//   kqhal_vm_tests --restore-flash IMAGE
// and two its capture of the board (guest_capture.sh):
//   kqhal_vm_tests --calls RESULTS   the differential list on the real
//                                    kernel, with its options, as JSON
//   kqhal_vm_tests --pack DIR DISK   DIR packed onto the spare disk
// and two its comparison with mtd-utils (guest_mtd_utils.sh):
//   kqhal_vm_tests --mtd-utils-layout  the chip's layout, shell assignments
//   kqhal_vm_tests --mtd-utils DIR     every pair run, the results into DIR
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "support/call_list.h"
#include "support/descriptor_count.h"
#include "vm/board_archive.h"
#include "vm/flash_image.h"
#include "vm/mtd_utils/guest_compare.h"
#include "vm/mtd_utils/operations.h"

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

// The differential list on the guest's kernel. The sectors captured with
// the disks' data and the grave block of "raw", whose reads nandsim makes
// up anew each time, come from guest.conf through /init.
bool run_calls(const char* results) {
  kqhal::test::CallListOptions options;
  if (const char* sectors = getenv("KQHAL_VM_CAPTURE_SECTORS")) options.data_sectors = static_cast<uint32_t>(atoi(sectors));
  if (const char* grave = getenv("KQHAL_VM_RAW_GRAVE_BLOCK")) options.unsteady_blocks.insert({15, static_cast<uint32_t>(atoi(grave))});
  const std::vector<kqhal::test::CallOutcome> outcomes = kqhal::test::run_call_list(options);
  nlohmann::json unsteady = nlohmann::json::array();
  for (const auto& [mtd, block] : options.unsteady_blocks) unsteady.push_back(nlohmann::json::array({mtd, block}));
  const nlohmann::json j{{"options", {{"data_sectors", options.data_sectors}, {"unsteady_blocks", unsteady}}},
                         {"calls", kqhal::test::outcomes_json(outcomes)}};
  std::ofstream out(results, std::ios::trunc);
  out << j.dump(1) << "\n";
  printf("kqhal-vm: %zu library calls recorded\n", outcomes.size());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--calls") == 0) return run_calls(argv[2]) ? 0 : 1;
  if (argc == 2 && strcmp(argv[1], "--mtd-utils-layout") == 0) {
    fputs(kqhal::vm::mtdcmp::layout_shell().c_str(), stdout);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--mtd-utils") == 0) return kqhal::vm::mtdcmp::run_comparison(argv[2]) ? 0 : 1;
  if (argc == 4 && strcmp(argv[1], "--pack") == 0) return kqhal::vm::pack_directory(argv[2], argv[3]) ? 0 : 1;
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
