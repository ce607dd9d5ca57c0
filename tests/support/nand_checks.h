// Shared by the NAND-side suites: the suite-wide over-program check and
// the cutting of captured output into lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/nand/nand_chip.h"

namespace kqhal::test {

// Programming a page that is not erased is always a library bug: a suite
// that includes this header must end with none, whichever chip it happened
// on.
class NoOverprogrammedPages : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(sim::NandChip::overprograms_in_process(), 0)
        << "some test programmed NAND pages that were not erased";
  }
};

inline const auto* const kNoOverprogrammedPages = ::testing::AddGlobalTestEnvironment(new NoOverprogrammedPages);

// The output cut after each "\n" (a last piece without one is a line too).
inline std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    lines.push_back(output.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace kqhal::test
