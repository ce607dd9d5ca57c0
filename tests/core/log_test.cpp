// The storage side's logging routine: threshold, line forms, the 512-byte
// limit and where lines go.
#include <gtest/gtest.h>

#include <optional>
#include <string>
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

// A 512-byte line buffer leaves 511 characters beside the terminator. The NORM prefix takes 33, so
// a message of 478 fits exactly and one of 479 loses its last character.
TEST(HalDebug, CutsLinesAt511Characters) {
  const std::string prefix = short_prefix(kNorm);
  struct Case {
    size_t message_length;
    size_t line_length;
  };
  const Case cases[] = {
      {511 - prefix.size(), 511},  // fits exactly
      {512 - prefix.size(), 511},  // one character too many
      {600, 511},
      {2000, 511},  // longer than the message buffer itself
      {10, prefix.size() + 10},
  };
  for (const auto& c : cases) {
    std::string message;
    // The repeating alphabet makes a shifted or wrongly cut line differ from the expected text,
    // which a single repeated letter would not show.
    for (size_t i = 0; i < c.message_length; ++i) message += static_cast<char>('a' + i % 26);
    LogCapture log(kDebug);
    hal_debug(kNorm, "%s", message.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], (prefix + message).substr(0, c.line_length)) << "message of " << c.message_length;
  }
  LogCapture log(kDebug);
  hal_debug(kErr, "%s", std::string(600, 'x').c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].size(), 511u) << "the long form is cut at the same limit";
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
