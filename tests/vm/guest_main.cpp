// The guest's test program: every vm suite, with a check that no test
// leaves a descriptor open on the real kernel.
#include <gtest/gtest.h>

#include "support/descriptor_count.h"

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
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new DescriptorLeakCheck);
  return RUN_ALL_TESTS();
}
