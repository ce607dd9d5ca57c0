// The storage side's logging routine: threshold, line forms, the 512-byte
// limit and where lines go.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "support/log_capture.h"

namespace {

using kqhal::test::LogCapture;
using namespace kqhal::core;

// Checks hal_debug and kqHalSetDebugLevel by logging through a LogCapture and comparing whole
// lines. Constructing a LogCapture sets the threshold and registers a callback that collects the
// lines; tests of standard output then remove that callback with kqHalRegisterPrintf(nullptr).
// Expected text comes from short_prefix for levels up to NORM, while parse_long_line takes apart
// the form used by CHECK and ERR. The names below are indexed by level number, so their order must
// match the level constants, from DEBUG at 0 to ERR at 5.
const char* const kLevelNames[] = {"DEBUG", "INFO", "WARN", "NORM", "CHECK", "ERR"};

// The message follows "hal_debug" with no separator, so callers append it directly. The level
// indexes kLevelNames unchecked and must be 0 to 5.
std::string short_prefix(int level) { return std::string("[HAL-V2.1.08(R)] ") + kLevelNames[level] + " : hal_debug"; }

struct LongLine {
  std::string location;  // "[kqhal.cpp:42 <hal_debug()>]"
  std::string message;
};

// Splits "[HAL-V2.1.08(R)] ERR : [kqhal.cpp:42 <hal_debug()>]message" of the
// given level; nullopt when the line has another shape.
std::optional<LongLine> parse_long_line(const std::string& line, int level) {
  // The line number is the one part not fixed here: any run of digits is accepted, so edits to the
  // library source do not break the tests.
  const std::string head = std::string("[HAL-V2.1.08(R)] ") + kLevelNames[level] + " : [kqhal.cpp:";
  const std::string tail = " <hal_debug()>]";
  if (line.rfind(head, 0) != 0) return std::nullopt;
  size_t digits = head.size();
  size_t end = line.find_first_not_of("0123456789", digits);
  // The npos test must come before compare, which throws when its start lies past the end of the
  // string.
  if (end == digits || end == std::string::npos || line.compare(end, tail.size(), tail) != 0) return std::nullopt;
  // Steps back over the 11 characters of "[kqhal.cpp:" so that the location starts at its opening
  // bracket.
  size_t open = head.size() - std::string("[kqhal.cpp:").size();
  return LongLine{line.substr(open, end + tail.size() - open), line.substr(end + tail.size())};
}

// The range goes one past both ends: -1 prints all six levels just as 0 does, and 6 prints none.
TEST(HalDebug, PrintsALevelOnlyWhenTheThresholdIsAtMostIt) {
  for (int threshold : {-1, 0, 1, 2, 3, 4, 5, 6}) {
    LogCapture log(threshold);
    for (int level = kDebug; level <= kErr; ++level) hal_debug(level, "message %d\n", level);
    std::vector<std::string> tails;
    // Cutting at "message" drops the prefix, so one comparison serves both line forms.
    for (const auto& line : log.lines()) tails.push_back(line.substr(line.rfind("message")));
    std::vector<std::string> expected;
    for (int level = kDebug; level <= kErr; ++level) {
      if (threshold <= level) expected.push_back("message " + std::to_string(level) + "\n");
    }
    EXPECT_EQ(tails, expected) << "threshold " << threshold;
  }
}

TEST(HalDebug, StartsAtErrorsOnly) {
  // The threshold a process starts with; no earlier test may have left it changed.
  EXPECT_EQ(g_debug_level, 5);
  EXPECT_EQ(halprintcb, nullptr);
}

TEST(HalDebug, LowLevelsUseTheShortFormAndHighLevelsOneFixedLocation) {
  LogCapture log(kDebug);
  for (int level = kDebug; level <= kErr; ++level) hal_debug(level, "text\n");
  // Must hold before the indexing below: with nothing filtered, the line at index N is the one
  // logged at level N.
  ASSERT_EQ(log.lines().size(), 6u);
  for (int level = kDebug; level <= kNorm; ++level) {
    EXPECT_EQ(log.lines()[level], short_prefix(level) + "text\n");
  }
  auto check = parse_long_line(log.lines()[kCheck], kCheck);
  auto err = parse_long_line(log.lines()[kErr], kErr);
  ASSERT_TRUE(check) << log.lines()[kCheck];
  ASSERT_TRUE(err) << log.lines()[kErr];
  EXPECT_EQ(check->location, err->location) << "every long-form line names the same location";
  EXPECT_EQ(check->message, "text\n");
  EXPECT_EQ(err->message, "text\n");
}

TEST(HalDebug, FilteredMessagesAreNeverFormatted) {
  LogCapture log(kErr);
  // Formatting this argument would dereference a wild pointer.
  hal_debug(kNorm, "%s", reinterpret_cast<const char*>(16));
  EXPECT_TRUE(log.lines().empty());
}

TEST(HalDebug, CutsLinesAt511CharactersAndEndsACutLineWithItsNewline) {
  const std::string prefix = short_prefix(kNorm);
  struct Case {
    size_t message_length;
    const char* end;  // what the message ends with
    bool cut;
  };
  const Case cases[] = {
      {511 - prefix.size(), "", false},  // fits exactly
      {511 - prefix.size(), "\n", false},
      {512 - prefix.size(), "", true},  // one character too many
      {512 - prefix.size(), "\n", true},
      {600, "\n", true},
      {2000, "\n", true},  // longer than the message buffer itself
      {10, "\n", false},
  };
  for (const auto& c : cases) {
    std::string message;
    while (message.size() + strlen(c.end) < c.message_length) message += static_cast<char>('a' + message.size() % 26);
    message += c.end;
    LogCapture log(kDebug);
    hal_debug(kNorm, "%s", message.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string whole = prefix + message;
    // A cut line gives its last character to the newline, so the line
    // after it starts on a line of its own.
    const std::string expected = c.cut ? whole.substr(0, 510) + "\n" : whole;
    EXPECT_EQ(log.lines()[0], expected) << "message of " << c.message_length;
  }
  LogCapture log(kDebug);
  hal_debug(kErr, "%s", (std::string(600, 'x') + "\n").c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].size(), 511u) << "the long form is cut at the same limit";
  EXPECT_EQ(log.lines()[0].back(), '\n');

  // On standard output the next line starts on its own.
  kqHalRegisterPrintf(nullptr);
  testing::internal::CaptureStdout();
  hal_debug(kNorm, "%s\n", std::string(600, 'y').c_str());
  hal_debug(kNorm, "next\n");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 511), prefix + std::string(510 - prefix.size(), 'y') + "\n");
  EXPECT_EQ(out.substr(511), prefix + "next\n");
}

// The finished line must be passed on as data. A second formatting pass would look for arguments
// to the %s and %d inside the model name and shrink %% to one sign, so both the callback and
// standard output are checked.
TEST(HalDebug, KeepsPercentSignsOfTheMessageIntact) {
  LogCapture log(kDebug);
  hal_debug(kWarn, "model %s\n", "SD 100%s %d%%");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], short_prefix(kWarn) + "model SD 100%s %d%%\n");

  kqHalRegisterPrintf(nullptr);
  testing::internal::CaptureStdout();
  hal_debug(kWarn, "model %s\n", "SD 100%s %d%%");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), short_prefix(kWarn) + "model SD 100%s %d%%\n");
}

TEST(HalDebug, WritesToStandardOutputWithoutACallbackAndAddsNoNewline) {
  LogCapture log(kNorm);
  kqHalRegisterPrintf(nullptr);  // back to standard output after a registration
  EXPECT_EQ(halprintcb, nullptr);
  testing::internal::CaptureStdout();
  hal_debug(kNorm, "first");
  hal_debug(kInfo, "filtered");
  hal_debug(kNorm, "second\n");
  // The second prefix follows "first" directly, as line ends come only from the message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), short_prefix(kNorm) + "first" + short_prefix(kNorm) + "second\n");
  EXPECT_TRUE(log.lines().empty()) << "the old callback is no longer called";
}

// A print callback that calls the library, which logs in turn: each line
// it is given is kept, and it makes one more call that logs.
std::vector<std::string> g_callback_lines;
int logging_callback(const char* line) {
  g_callback_lines.emplace_back(line);
  kqHalSdmmcRead(nullptr, 0, nullptr, 512);  // logs ":Read: input handle error"
  return 0;
}

TEST(HalDebug, ALineRaisedInsideTheCallbackGoesToStandardOutput) {
  const int saved_level = g_debug_level;
  g_debug_level = kDebug;
  g_callback_lines.clear();
  kqHalRegisterPrintf(&logging_callback);
  testing::internal::CaptureStdout();
  hal_debug(kErr, "outer\n");  // without a guard: callback, read, callback, ... until the stack runs out
  const std::string out = testing::internal::GetCapturedStdout();
  kqHalRegisterPrintf(nullptr);
  g_debug_level = saved_level;
  ASSERT_EQ(g_callback_lines.size(), 1u);
  EXPECT_NE(g_callback_lines[0].find("outer\n"), std::string::npos);
  EXPECT_NE(out.find(":Read: input handle error\n"), std::string::npos) << "the inner line, on standard output";
  EXPECT_EQ(out.find("outer"), std::string::npos);
}

// A callback that, while it handles a line, lets another thread log.
int callback_with_a_logging_thread(const char* line) {
  g_callback_lines.emplace_back(line);
  if (g_callback_lines.size() == 1) std::thread([] { hal_debug(kErr, "from another thread\n"); }).join();
  return 0;
}

TEST(HalDebug, OnlyTheThreadInsideTheCallbackIsKeptOutOfIt) {
  LogCapture level(kDebug);
  g_callback_lines.clear();
  kqHalRegisterPrintf(&callback_with_a_logging_thread);
  hal_debug(kErr, "first\n");
  kqHalRegisterPrintf(nullptr);
  ASSERT_EQ(g_callback_lines.size(), 2u) << "a line of another thread still reaches the callback";
  EXPECT_NE(g_callback_lines[1].find("from another thread\n"), std::string::npos);
}

TEST(SetDebugLevel, KnowsModesZeroAndOneOnly) {
  struct Case {
    int mode;
    int threshold;
  };
  const Case cases[] = {{0, 5}, {1, 3}, {2, 4}, {-1, 4}, {3, 4}, {5, 4}};
  for (const auto& c : cases) {
    // Starts at 4, a threshold neither known mode sets, so an ignored mode is recognised by the 4
    // still being there.
    LogCapture log(4);
    kqHalSetDebugLevel(c.mode);
    EXPECT_EQ(g_debug_level, c.threshold) << "mode " << c.mode;
  }
  LogCapture log(kErr);
  kqHalSetDebugLevel(1);
  for (int level = kDebug; level <= kErr; ++level) hal_debug(level, "%s\n", kLevelNames[level]);
  ASSERT_EQ(log.lines().size(), 3u) << "NORM, CHECK and ERR";
  EXPECT_EQ(log.lines()[0], short_prefix(kNorm) + "NORM\n");
}

}  // namespace
