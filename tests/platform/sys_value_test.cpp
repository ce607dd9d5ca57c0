// The four value-file routines and the usb-storage fault-tolerance switch:
// what each answers for a missing, unopenable or failing file, the exact
// bytes the writers write, and that every descriptor is closed again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/failing_attribute.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/platform_files.h"

namespace kqhal {
namespace {

using test::FailingAttribute;
using test::LogCapture;
using test::messages;
using Messages = std::vector<std::string>;

// Runs the value-file routines and the fault-tolerance switch against files on a simulated board,
// some of them nodes that fail on demand, and compares return value, log text, file bytes and open
// descriptors. The four routines are wrapped to one signature, so a test can loop over them and
// hold their differing answers side by side. Each test starts with its own board, puts the file or
// failing node in place first, and then makes the call. Tests that need the value read call the
// routine directly, because the shared runner reports only the result and the log.
constexpr char kDir[] = "/sys/devices/sim/0:0:0:0/";

// The four routines with one signature, for tables: each reads into or
// writes `value`.
struct Routine {
  const char* name;
  // `value` goes both ways: the readers overwrite it, the writers take the number to write from
  // it. The lambdas capture nothing, which is what lets them convert to this plain function
  // pointer.
  int (*call)(const char* dir, const char* file, int64_t& value);
};
// The order matters: tests pair entry i with expected result i, and use entry 1 by number as the
// 32-bit reader. Readers come first, then writers.
const Routine kRoutines[] = {
    {"read_sys_value",
     [](const char* d, const char* f, int64_t& v) {
       // Starts at 0 so that `v` gets a defined number even when the read fails.
       uint64_t out = 0;
       int rc = read_sys_value(d, f, &out);
       v = static_cast<int64_t>(out);
       return rc;
     }},
    {"read_sys_value_int",
     [](const char* d, const char* f, int64_t& v) {
       int32_t out = 0;
       int rc = read_sys_value_int(d, f, &out);
       v = out;
       return rc;
     }},
    {"write_sys_value", [](const char* d, const char* f, int64_t& v) { return write_sys_value(d, f, v); }},
    {"write_sys_value_int",
     [](const char* d, const char* f, int64_t& v) { return write_sys_value_int(d, f, static_cast<int32_t>(v)); }},
};

class SysValue : public testing::Test {
 protected:
  // What `routine` answers and logs, and whether it left a descriptor open.
  int run(const Routine& routine, const char* dir, const char* file, Messages& logged, int64_t value = 7) {
    LogCapture log(core::kDebug);
    // `value` is this function's own copy, so a number read here does not reach the test.
    int rc = routine.call(dir, file, value);
    logged = messages(log);
    EXPECT_EQ(board->open_descriptors(), 0u) << routine.name;
    return rc;
  }
  std::shared_ptr<FailingAttribute> failing(const std::string& path) {
    auto node = std::make_shared<FailingAttribute>();
    // The test keeps a pointer to the same node the board holds, so errors set on it afterwards
    // apply to the next call on that path.
    board->add_node(path, node);
    return node;
  }

  sim::ScopedBoard board;
};

TEST_F(SysValue, MissingFileAnswersPerRoutine) {
  const std::string path = std::string(kDir) + "timeout";
  const Messages not_exist = {path + " not exsit\n"};
  struct Case {
    int result;
    Messages logged;
  } expected[] = {{-1, {}}, {-1, not_exist}, {-1, not_exist}, {0, not_exist}};
  // The answers are not uniform: the 64-bit reader fails without a message, the other three log
  // one, and the 32-bit writer still returns 0. A caller of that writer cannot learn from its
  // result that the file is missing.
  for (size_t i = 0; i < 4; ++i) {
    Messages logged;
    EXPECT_EQ(run(kRoutines[i], kDir, "timeout", logged), expected[i].result) << kRoutines[i].name;
    EXPECT_EQ(logged, expected[i].logged) << kRoutines[i].name;
  }
  EXPECT_EQ(board->count(path, "open"), 0) << "a missing file is not opened";
}

TEST_F(SysValue, DirectoryAndFileNameAreJoinedAsTheyAre) {
  board->write_file(std::string(kDir) + "timeout", "30\n");
  Messages logged;
  int64_t value = 0;
  // Without the final slash the path becomes "0:0:0:0timeout". The file exists at the proper path,
  // so the -1 comes from the joining alone.
  EXPECT_EQ(run(kRoutines[1], "/sys/devices/sim/0:0:0:0", "timeout", logged), -1);
  EXPECT_EQ(logged, Messages{"/sys/devices/sim/0:0:0:0timeout not exsit\n"});
  EXPECT_EQ(kRoutines[1].call(kDir, "timeout", value), 0);
  EXPECT_EQ(value, 30);
}

TEST_F(SysValue, UnopenableFileAnswersPerRoutine) {
  const std::string path = std::string(kDir) + "attr";
  failing(path)->open_error = EACCES;
  const Messages open_fail = {"open  " + path + " fail!!!\n"};
  // Here all four log the same line, also the 64-bit reader that is silent about a missing file.
  // The 32-bit writer again answers 0.
  const int results[] = {-1, -1, -1, 0};
  for (size_t i = 0; i < 4; ++i) {
    Messages logged;
    EXPECT_EQ(run(kRoutines[i], kDir, "attr", logged), results[i]) << kRoutines[i].name;
    EXPECT_EQ(logged, open_fail) << kRoutines[i].name;
  }
}

TEST_F(SysValue, FailedReadOrWritePassesItsResultOnAndCloses) {
  const std::string path = std::string(kDir) + "attr";
  auto attr = failing(path);
  // Both errors can be set at once because the readers only meet the first and the writers only
  // the second, so one node serves the whole loop.
  attr->read_error = EIO;
  attr->write_error = EINVAL;
  for (const auto& routine : kRoutines) {
    Messages logged;
    int64_t before = 7;
    // The 32-bit writer answers -1 here, unlike for a missing or unopenable file: once the file is
    // open, the result of the write is passed on.
    EXPECT_EQ(run(routine, kDir, "attr", logged, before), -1) << routine.name;
    EXPECT_TRUE(logged.empty()) << routine.name;
  }
  // One close for each routine, so the failure path gives the descriptor back too.
  EXPECT_EQ(board->count(path, "close"), 4);
}

TEST_F(SysValue, ReadersConvertUpToTheFirstNonDigit) {
  struct Case {
    std::string text;
    uint64_t value64;
    int32_t value32;
  } cases[] = {
      {"30\n", 30, 30},
      {"18446744073709551615\n", UINT64_MAX, INT32_MAX},  // both saturate
      {"-5\n", static_cast<uint64_t>(-5), -5},
      {"12abc", 12, 12},
      {"", 0, 0},
      {"-99999999999\n", static_cast<uint64_t>(-99999999999LL), INT32_MIN},
      {std::string(40, '1'), UINT64_MAX, INT32_MAX},  // 31 characters read, saturated
  };
  // The two widths part ways where a number fits only one of them: -99999999999 is kept in 64 bits
  // but stops at INT32_MIN in 32. Of the forty ones 31 digits are read, still far beyond
  // UINT64_MAX, so both widths stop at their maximum.
  for (const auto& c : cases) {
    board->write_file(std::string(kDir) + "v", c.text);
    // Starting at 1 makes the 0 expected for an empty file a value the reader must really have
    // stored.
    uint64_t v64 = 1;
    int32_t v32 = 1;
    EXPECT_EQ(read_sys_value(kDir, "v", &v64), 0) << c.text;
    EXPECT_EQ(v64, c.value64) << c.text;
    EXPECT_EQ(read_sys_value_int(kDir, "v", &v32), 0) << c.text;
    EXPECT_EQ(v32, c.value32) << c.text;
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(SysValue, WritersWriteTheirWholeZeroedBuffer) {
  // The files have to exist beforehand, as the writers refuse a missing file instead of creating
  // it.
  board->write_file(std::string(kDir) + "v64", "");
  board->write_file(std::string(kDir) + "v32", "");
  EXPECT_EQ(write_sys_value(kDir, "v64", 42), 0);
  EXPECT_EQ(write_sys_value_int(kDir, "v32", -7), 0);
  // The file receives the full buffer, not just the text: 3 characters and 125 zero bytes make 128
  // here, and 3 and 29 make 32 for the 32-bit writer.
  EXPECT_EQ(board->read_file(std::string(kDir) + "v64"), "42\n" + std::string(125, '\0'));
  EXPECT_EQ(board->read_file(std::string(kDir) + "v32"), "-7\n" + std::string(29, '\0'));
  EXPECT_EQ(board->count(std::string(kDir) + "v64", "write"), 1) << "one write call";
  EXPECT_EQ(write_sys_value(kDir, "v64", UINT64_MAX), 0);
  // The largest value has 20 digits, so with its newline the text takes 21 characters.
  EXPECT_EQ(board->read_file(std::string(kDir) + "v64").substr(0, 21), "18446744073709551615\n");
}

TEST_F(SysValue, PathsOfMoreThan511CharactersAreRefusedLikeMissingFiles) {
  // Folders of 200 characters make a real file whose path is 511 or 512 long.
  const std::string dir = "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
  // `dir` is 403 characters long (three slashes and two names of 200), which leaves 108 for this
  // name. The path then has exactly 511 characters, the longest that is taken.
  const std::string file511(511 - dir.size(), 'f');
  const std::string file512 = file511 + "g";
  board->write_file(dir + file511, "5\n");
  board->write_file(dir + file512, "6\n");
  int32_t value = 0;
  EXPECT_EQ(read_sys_value_int(dir.c_str(), file511.c_str(), &value), 0);
  EXPECT_EQ(value, 5);
  LogCapture log(core::kErr);
  // The file is really there and holds "6\n", so only the length of its path can cause the
  // refusal.
  EXPECT_EQ(read_sys_value_int(dir.c_str(), file512.c_str(), &value), -1);
  EXPECT_EQ(write_sys_value_int(dir.c_str(), file512.c_str(), 9), 0);
  ASSERT_EQ(messages(log).size(), 2u);
  // The "not exsit" line names the path, cut by the 512-byte line limit.
  EXPECT_EQ(messages(log)[0].substr(0, dir.size()), dir);
  // The write above answered 0, yet the file keeps its old content.
  EXPECT_EQ(board->read_file(dir + file512), "6\n");
  EXPECT_EQ(board->count(dir + file512, "open"), 0);
}

TEST_F(SysValue, NullArgumentsAreRefusedWithoutTouchingTheBoard) {
  uint64_t v64 = 0;
  int32_t v32 = 0;
  EXPECT_EQ(read_sys_value(nullptr, "v", &v64), -1);
  EXPECT_EQ(read_sys_value(kDir, nullptr, &v64), -1);
  EXPECT_EQ(read_sys_value(kDir, "v", nullptr), -1);
  EXPECT_EQ(read_sys_value_int(kDir, "v", nullptr), -1);
  EXPECT_EQ(read_sys_value_int(nullptr, "v", &v32), -1);
  EXPECT_EQ(write_sys_value(nullptr, "v", 1), -1);
  // A null argument gives -1 even from the 32-bit writer, which answers 0 for a missing file.
  EXPECT_EQ(write_sys_value_int(kDir, nullptr, 1), -1);
  EXPECT_EQ(board->count(kDir, "access") + board->count("", "command"), 0);
}

class FaultTolerance : public testing::Test {
 protected:
  sim::ScopedBoard board;
};

TEST_F(FaultTolerance, WritesOneCharacterForTheSwitch) {
  const std::string path = sim::add_usb_storage_fault_tolerance(*board, "");
  struct Case {
    int on;
    const char* text;
  } cases[] = {{7, "1"}, {0, "0"}, {-1, "1"}, {1, "1"}};
  // Any number other than 0 switches on: 7 and -1 both write "1", never their own digits.
  for (const auto& c : cases) {
    // Emptied before each case, because the last two both expect "1" and a leftover from the
    // earlier one could pass for a write.
    board->write_file("/sys/module/usb_storage/parameters/sd_fault_tolerance", "");
    LogCapture log(core::kDebug);
    kqHalSdFaultTolerance(c.on);
    EXPECT_EQ(board->read_file(path), c.text) << c.on;
    EXPECT_TRUE(log.lines().empty()) << c.on;
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(FaultTolerance, ReportsAMissingUnopenableOrFailingParameter) {
  const std::string path = "/sys/bus/usb/drivers/usb-storage/module/parameters/sd_fault_tolerance";
  const Messages open_fail = {"open  " + path + " fail!!!\n"};
  {
    LogCapture log(core::kDebug);
    kqHalSdFaultTolerance(1);
    // A missing parameter gives the message of a failed open, not the "not exsit" line of the
    // value-file routines.
    EXPECT_EQ(messages(log), open_fail) << "no usb-storage driver";
  }
  auto attr = std::make_shared<FailingAttribute>();
  board->add_node(path, attr);
  struct Case {
    int open_error, write_error, short_write;
    Messages logged;
  } cases[] = {
      {EACCES, 0, -1, open_fail},
      {0, EINVAL, -1, {"write  " + path + " fail!!!\n"}},
      {0, 0, 0, {"write  " + path + " fail!!!\n"}},
      {0, 0, -1, {}},
  };
  // One node serves all cases, so each case sets all three fields and nothing carries over. A
  // write that takes 0 bytes is reported just like one that fails with an error, and the last row,
  // with no failure set, logs nothing.
  for (const auto& c : cases) {
    attr->open_error = c.open_error;
    attr->write_error = c.write_error;
    attr->short_write = c.short_write;
    LogCapture log(core::kDebug);
    kqHalSdFaultTolerance(1);
    EXPECT_EQ(messages(log), c.logged);
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

}  // namespace
}  // namespace kqhal
