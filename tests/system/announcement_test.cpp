// Versions and build times read from the components' announcements: the
// kernel command line, the kernel's version line and the version files.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kqhal_system.h"
#include "sim/kernel/board.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {

using test::output_of;

// Each test gets a fresh simulated board to put version files on; ver and time hold the outputs of
// the latest get().
class Announcement : public ::testing::Test {
 protected:
  // Runs kqhal_GetVersion with outputs preset to a sentinel.
  int get(uint32_t type, std::string* log = nullptr) {
    // An output that still holds the sentinel was never written, which tells it apart from one
    // written as 0, as the row without a 0x number expects.
    ver = kUntouched;
    time = kUntouched;
    // Neither 0 nor 1, the two results the tests expect.
    int result = -1;
    std::string out = output_of([&] { result = kqhal_GetVersion(type, &ver, &time); });
    if (log) *log = out;
    return result;
  }
  // Whether `log` holds `message` behind the unit's prefix.
  static bool says(const std::string& log, const std::string& message) {
    // The last bracket holds a number that the tests do not fix, so any run of digits matches.
    static const std::regex prefix(R"(\[V2\.1\.08\(R\)\] \[kqhal_system\] \[[0-9]+\]:)");
    // One call can print several prefixed lines, such as "not find date " and then "get version
    // fail ", so every prefix is tried.
    for (std::sregex_iterator it(log.begin(), log.end(), prefix), end; it != end; ++it) {
      const size_t at = static_cast<size_t>(it->position() + it->length());
      // Only the start of the text after the prefix is compared; whatever follows the message is
      // ignored.
      if (log.compare(at, message.size(), message) == 0) return true;
    }
    return false;
  }

  static constexpr uint32_t kUntouched = 0xDEADBEEF;
  sim::ScopedBoard board;
  uint32_t ver = 0, time = 0;
};

struct Case {
  const char* what;
  uint32_t type;
  const char* file;
  // The whole file content, which may lack a newline or hold a second line.
  std::string line;
  int result;
  // time counts seconds from 1 January 2000, 00:00:00: Oct 9 2024 16:51:15 is 9048 days * 86400 +
  // 60675 = 781807875.
  uint32_t ver, time;      // expected outputs (kUntouched: left alone)
  const char* message;     // expected after the prefix, or nullptr
};

// Same value as Announcement::kUntouched, which is protected and so out of reach of the table
// below; change both together.
constexpr uint32_t U = 0xDEADBEEF;
const std::string kKqboot = "kqboot=0x0205 date:Oct 9 2024 time:16:51:15";

// Worked values: "Ju" resolves to June, as 152 days (31+29+31+30+31) precede June 1 in 2000. The
// year 2101 row counts 101 years of 365 days plus 25 leap days, 2000 to 2096, with none for 2100.
// The comma inside the time costs the final 5 of "15", so the seconds read 1 and the total falls
// by 14.
const Case kCases[] = {
    {"the board's example", 3, "/proc/cmdline", "console=ttyS0 " + kKqboot + " quiet\n", 1, 0x205, 781807875, nullptr},
    {"a trailing comma", 3, "/proc/cmdline", kKqboot + ",\n", 1, 0x205, 781807875, nullptr},
    // A comma anywhere in the token drops its last character; the fields
    // are split at its third and sixth characters whatever they are.
    {"a comma inside the time", 3, "/proc/cmdline", "kqboot=0x0205 date:Oct 9 2024 time:16,51:15\n", 1, 0x205,
     781807875 - 14, nullptr},
    {"a leap day counted in 2000", 5, "/rootfs_ver.txt", "rootfs=0x1 date:March 1 2000 time:00:00:00\n", 1, 1,
     5184000, nullptr},
    {"the first day of 2001", 6, "/appset/version/appset_ver.txt", "appset=0x10 date:Jan 1 2001 time:00:00:00", 1,
     0x10, 31622400, nullptr},
    {"a month named by a part of it", 4, "/proc/version", "kernel:0x3 date:Ju 1 2000 time:00:00:00\n", 1, 3,
     152 * 86400, nullptr},
    {"leap years after 2100 skipped", 1, "/proc/cmdline", "loader=0x1 date:January 1 2101 time:00:00:01", 1, 1,
     101u * 31536000 + 25 * 86400 + 1, nullptr},
    {"no 0x number", 3, "/proc/cmdline", "kqboot=205 date:Oct 9 2024 time:16:51:15", 1, 0, 781807875, nullptr},
    {"boot taken from its own key, not from kqboot", 2, "/proc/cmdline",
     kKqboot + " boot=0x0003 date:Jan 1 2001 time:00:00:00\n", 1, 3, 31622400, nullptr},
    {"boot read from inside kqboot when only kqboot is announced", 2, "/proc/cmdline", kKqboot + "\n", 1, 0x205,
     781807875, nullptr},
    {"an empty file", 5, "/rootfs_ver.txt", "", 1, U, U, nullptr},
    {"no date: the version is kept", 3, "/proc/cmdline", "kqboot=0x0205 time:16:51:15\n", 0, 0x205, U,
     "not find date "},
    {"no time", 3, "/proc/cmdline", "kqboot=0x0205 date:Oct 9 2024\n", 0, 0x205, U, "not find time "},
    {"date: before the key does not count", 3, "/proc/cmdline", "date:Oct 9 2024 kqboot=0x7 time:16:51:15", 0, 7,
     U, "not find date "},
    {"a month that names none", 3, "/proc/cmdline", "kqboot=0x1 date:Okt 9 2024 time:16:51:15", 0, 1, U,
     "invalid date "},
    {"a month token of 300 characters", 3, "/proc/cmdline",
     "kqboot=0x1 date:" + std::string(300, 'O') + " 9 2024 time:16:51:15", 0, 1, U, "invalid date "},
    {"a day that is no number", 3, "/proc/cmdline", "kqboot=0x1 date:Oct x 2024 time:16:51:15", 0, 1, U,
     "invalid date "},
    {"a time token of 300 characters", 3, "/proc/cmdline",
     "kqboot=0x1 date:Oct 9 2024 time:16:51:15" + std::string(292, '9'), 0, 1, U, "invalid time "},
    {"a time without numbers", 3, "/proc/cmdline", "kqboot=0x1 date:Oct 9 2024 time:ab", 0, 1, U,
     "invalid time "},
    {"only the first line counts", 3, "/proc/cmdline", "quiet\n" + kKqboot + "\n", 0, U, U, "not find kqboot \n"},
    {"the key past the first 1023 characters", 3, "/proc/cmdline", std::string(1023, 'x') + kKqboot, 0, U, U,
     "not find kqboot \n"},
};

TEST_F(Announcement, TableOfLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    board->write_file(c.file, c.line);
    std::string log;
    EXPECT_EQ(get(c.type, &log), c.result);
    EXPECT_EQ(ver, c.ver) << std::hex << ver;
    EXPECT_EQ(time, c.time);
    // A failing row must log both its specific reason and the general failure line; a row without
    // a message must print nothing at all.
    if (c.message) {
      EXPECT_TRUE(says(log, c.message)) << log;
      EXPECT_TRUE(says(log, "get version fail ")) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    // Rows share one board and several types read /proc/cmdline, so each row removes its file
    // before the next.
    board->remove(c.file);
  }
  // Checked once after all rows, so it covers the failing parses as well as the successful ones.
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(Announcement, FilesAreReadThroughTheBoard) {
  board->write_file("/proc/cmdline", kKqboot);
  ASSERT_EQ(get(3), 1);
  // Exactly one open counted on the board shows that the text came from the simulated file, not
  // the host's own /proc/cmdline.
  EXPECT_EQ(board->count("/proc/cmdline", "open"), 1);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(Announcement, RefusedRequests) {
  std::string log;
  EXPECT_EQ(get(5, &log), 0);  // no /rootfs_ver.txt
  EXPECT_TRUE(says(log, "FILE /rootfs_ver.txt open fail \n")) << log;
  EXPECT_TRUE(says(log, "get version fail ")) << log;

  EXPECT_EQ(get(7, &log), 0);  // stored only, never announced
  EXPECT_TRUE(says(log, "not find type:7 \n")) << log;
  EXPECT_EQ(get(0, &log), 0);
  EXPECT_TRUE(says(log, "not find type:0 \n")) << log;

  uint32_t out = 0;
  // Called directly because get() passes two valid pointers; here the time pointer is null.
  log = output_of([&] { EXPECT_EQ(kqhal_GetVersion(3, &out, nullptr), 0); });
  EXPECT_TRUE(says(log, "NULL Pointer ")) << log;
  EXPECT_TRUE(says(log, "pp_Ver:")) << log;
  EXPECT_EQ(board->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal
