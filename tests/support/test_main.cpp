#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "sim/kernel/board.h"

namespace {

#ifdef KQHAL_LINUX_TIER
constexpr int kSkippedExitCode = 77;  // tests/CMakeLists.txt: SKIP_RETURN_CODE
#endif

// Fails a test whose simulated board still held descriptors, streams or
// allocations when it was destroyed: the code under test leaked them. And
// fails a test in which something was opened on a simulated board without
// close-on-exec: such a descriptor (an O_DIRECT disk, an MTD device) would
// be inherited by every shell command the library runs meanwhile.
class LeakCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    before_ = kqhal::sim::Board::leftovers();
    kqhal::sim::Board::take_inheritable_opens();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    size_t leaked = kqhal::sim::Board::leftovers() - before_;
    if (leaked != 0) {
      ADD_FAILURE_AT(info.file(), info.line())
          << leaked << " descriptor(s), stream(s) or allocation(s) left on the simulated board";
    }
    for (const std::string& path : kqhal::sim::Board::take_inheritable_opens()) {
      ADD_FAILURE_AT(info.file(), info.line()) << path << " opened without O_CLOEXEC";
    }
  }
  size_t before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifndef KQHAL_SIMULATOR_TESTS
  // The simulator's own tests use boards directly and leave their cleanup
  // to them; library tests must leave nothing behind.
  testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
#endif
  const int result = RUN_ALL_TESTS();
#ifdef KQHAL_LINUX_TIER
  // A tier whose tests skipped (no root, no loop devices) did not check the
  // kernel: CTest shows it skipped (SKIP_RETURN_CODE), not passed.
  const int skipped = testing::UnitTest::GetInstance()->skipped_test_count();
  if (result == 0 && skipped > 0) {
    printf("%d test(s) skipped: the linux tier reports itself skipped\n", skipped);
    return kSkippedExitCode;
  }
#endif
  return result;
}
