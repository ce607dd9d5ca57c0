// The serial driver's RS-485 parameters, set and read in their fixed order
// and stopping at the first failure, and the board's memory size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/failing_attribute.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/platform_files.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;

// The index follows the argument order of the Set and Get calls. No separator is added between
// directory and name, so the directory constant must bring its own.
std::string parameter(size_t i) { return std::string(sim::kNvtSerialParameterDir) + sim::kRs485Parameters[i]; }

class Rs485 : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files, nodes and open counts never
  // carry over from one test to the next.
  sim::ScopedBoard board;
};

TEST_F(Rs485, SetWritesAndGetReadsTheSixParametersInOrder) {
  sim::add_nvt_serial_parameters(*board);
  EXPECT_EQ(KqHalSerialPortRs485Set(1, 42, 1, 5, 7, 0), 0);
  const char* written[] = {"1\n", "42\n", "1\n", "5\n", "7\n", "0\n"};
  // Going through c_str() compares only up to the first NUL, so stored bytes from a NUL onwards do
  // not matter.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(board->read_file(parameter(i)).c_str(), std::string(written[i])) << i;
  int v[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(KqHalSerialPortRs485Get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{1, 42, 1, 5, 7, 0}));
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(Rs485, GetStopsAtTheFirstFailure) {
  // Each case: which parameter fails and how; every output before it is
  // written, none from it on.
  enum Fault { kMissing, kUnopenable, kUnreadable, kNullOutput };
  LogCapture quiet(core::kErr);
  for (size_t failing = 0; failing < 6; ++failing) {
    for (Fault fault : {kMissing, kUnopenable, kUnreadable, kNullOutput}) {
      // A new board for each of the 24 combinations keeps a removed node or an open count out of
      // the next one.
      sim::ScopedBoard b;
      // Parameter i holds 10 + i, so a value that lands in the wrong output shows, and none equals
      // the -1 the outputs start from.
      sim::add_nvt_serial_parameters(*b, {10, 11, 12, 13, 14, 15});
      if (fault == kMissing) b->remove(parameter(failing));
      if (fault == kUnopenable || fault == kUnreadable) {
        auto attr = std::make_shared<test::FailingAttribute>();
        (fault == kUnopenable ? attr->open_error : attr->read_error) = EIO;
        b->add_node(parameter(failing), attr);
      }
      int v[6] = {-1, -1, -1, -1, -1, -1};
      int* out[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
      if (fault == kNullOutput) out[failing] = nullptr;
      EXPECT_EQ(KqHalSerialPortRs485Get(out[0], out[1], out[2], out[3], out[4], out[5]), -1);
      for (size_t i = 0; i < 6; ++i) {
        // With failing at 2, v must end as 10, 11, -1, -1, -1, -1, whichever fault was set.
        EXPECT_EQ(v[i], i < failing ? static_cast<int>(10 + i) : -1) << "failing " << failing << " fault " << fault;
      }
      // The check starts after the failing parameter, because that one may itself be opened, as
      // when only its read fails.
      for (size_t i = failing + 1; i < 6; ++i) EXPECT_EQ(b->count(parameter(i), "open"), 0) << i;
      EXPECT_EQ(b->open_descriptors(), 0u);
    }
  }
}

TEST_F(Rs485, SetGoesOnPastAMissingParameterAndStopsAtAFailedWrite) {
  sim::add_nvt_serial_parameters(*board);
  board->remove(parameter(1));
  LogCapture log(core::kErr);
  EXPECT_EQ(KqHalSerialPortRs485Set(1, 2, 3, 4, 5, 6), 0) << "a missing parameter answers 0";
  EXPECT_EQ(messages(log), std::vector<std::string>{parameter(1) + " not exsit\n"});
  EXPECT_EQ(board->read_file(parameter(5)).c_str(), std::string("6\n"));

  auto attr = std::make_shared<test::FailingAttribute>();
  attr->write_error = EINVAL;
  board->add_node(parameter(3), attr);
  // The first call left 5 in parameter 4 and the next call passes 5 again, so without this reset
  // the file could not show whether it was written a second time.
  sim::add_nvt_serial_parameters(*board);  // the others back to 0
  EXPECT_EQ(KqHalSerialPortRs485Set(1, 2, 3, 4, 5, 6), -1);
  EXPECT_EQ(board->read_file(parameter(2)).c_str(), std::string("3\n"));
  EXPECT_EQ(board->read_file(parameter(4)), "0\n") << "nothing after the failed write";
  // The count covers both Set calls on this board, and the read_file above does not add to it.
  EXPECT_EQ(board->count(parameter(4), "open"), 1) << "only the first call reached it";
  EXPECT_EQ(board->open_descriptors(), 0u);
}

class MemSize : public testing::Test {
 protected:
  sim::ScopedBoard board;
};

TEST_F(MemSize, ReadsMemTotalAndPrintsIt) {
  // The result is both returned and printed. A readable file with no leading MemTotal gives 0, and
  // 9999999999 exceeds the int range, so it comes back as INT32_MAX.
  struct Case {
    std::string meminfo;
    int result;
  } cases[] = {
      {"", 0},
      {"MemFree:  100 kB\nMemTotal: 200 kB\n", 0},  // only the beginning of the file is parsed
      {"MemTotal:         12 kB", 12},
      {"MemTotal:       9999999999 kB\n", INT32_MAX},
  };
  sim::write_meminfo(*board, 1033644, 500000);
  int total = 0;
  EXPECT_EQ(test::output_of([&] { total = KqHalMemSizeGet(); }), "the MemTotal size is 1033644\n");
  EXPECT_EQ(total, 1033644);
  for (const auto& c : cases) {
    board->write_file("/proc/meminfo", c.meminfo);
    EXPECT_EQ(test::output_of([&] { total = KqHalMemSizeGet(); }),
              "the MemTotal size is " + std::to_string(c.result) + "\n");
    EXPECT_EQ(total, c.result) << c.meminfo;
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(MemSize, MissingFileIsReportedOnStandardOutput) {
  board->remove("/proc/meminfo");
  int total = 0;
  EXPECT_EQ(test::output_of([&] { total = KqHalMemSizeGet(); }), "fopen error\n");
  // A missing file gives -1, which keeps it apart from the 0 of a file that does not parse.
  EXPECT_EQ(total, -1);
}

}  // namespace
}  // namespace kqhal
