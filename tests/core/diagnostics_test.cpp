// The diagnostic calls applications use directly: version banner, hex dump
// and millisecond tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace {

using kqhal::test::LogCapture;

// Whether `text` has the shape of `pattern`: '#' stands for a digit, '?' for
// a digit or a space, '@' for a letter; every other character for itself.
bool has_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char t = text[i];
    bool digit = t >= '0' && t <= '9';
    bool letter = (t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z');
    bool ok = pattern[i] == '#' ? digit : pattern[i] == '?' ? digit || t == ' ' : pattern[i] == '@' ? letter : t == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(GetVersion, PrintsTheBannerOnStandardOutputWhateverTheLogSettings) {
  LogCapture log(6);  // every level silenced, a callback registered
  testing::internal::CaptureStdout();
  int result = kqHalGetVersion();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, static_cast<int>(out.size()));  // the characters written
  // Build date and time as the compiler writes them: "Oct  9 2024", "16:51:15".
  EXPECT_TRUE(has_shape(out, "KQTS-HALNVT-V2.1.08(R)[@@@ ?# ####][##:##:##]\n")) << out;
  EXPECT_TRUE(log.lines().empty());
}

TEST(DebugDump, PrintsSixteenBytesARowAndAClosingNewline) {
  std::vector<unsigned char> counting(17);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<unsigned char>(i);
  const std::vector<unsigned char> high = {0xab, 0xff, 0x80, 0x0a};
  const std::string row = " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n";
  struct Case {
    const unsigned char* data;
    int len;
    std::string out;
  };
  const Case cases[] = {
      {counting.data(), 16, row + "\n"},  // a whole row ends with an empty line
      {counting.data(), 17, row + " 10\n"},
      {high.data(), 4, " ab ff 80 0a\n"},
      {counting.data(), 0, "\n"},
      {counting.data(), -3, "\n"},
      {nullptr, 4, "\n"},  // nothing to show, and no crash
  };
  for (const auto& c : cases) {
    LogCapture log(kqhal::core::kErr);
    testing::internal::CaptureStdout();
    DebugDump(c.data, c.len);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << "len " << c.len;
    EXPECT_TRUE(log.lines().empty()) << "the length line is a DEBUG message";
  }
}

TEST(DebugDump, LogsTheLengthAtDebugAndDumpsOnStandardOutputRegardless) {
  const unsigned char bytes[] = {1, 2};
  LogCapture log(kqhal::core::kDebug);
  testing::internal::CaptureStdout();
  DebugDump(bytes, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " 01 02\n") << "the dump bypasses the callback";
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[HAL-V2.1.08(R)] DEBUG : hal_debug\nnread_len = 2 \n");
}

// Remembers which clock the library asked for.
class ClockBoard : public kqhal::sim::Board {
 public:
  int clock_gettime(clockid_t clock, timespec* ts) override {
    asked = clock;
    return Board::clock_gettime(clock, ts);
  }
  clockid_t asked = -1;
};

TEST(CurrentTick, IsTheMonotonicClockInMillisecondsIn32Bits) {
  struct Case {
    int64_t ns;
    int tick;
  };
  const Case cases[] = {
      {0, 0},
      {999'999, 0},  // whole milliseconds only
      {1'500'000'000, 1500},
      {3'600'000'000'999, 3'600'000},
      {2'147'484'000'000'000, -2'147'483'296},  // past 2^31 ms: the signed value wraps
      {4'294'968'000'000'000, 704},             // past 2^32 ms: the count starts again
  };
  for (const auto& c : cases) {
    ClockBoard board;
    kqhal::os::ScopedKernel scope(board);
    board.set_manual_clock(c.ns);
    EXPECT_EQ(get_current_tick(), c.tick) << c.ns << " ns";
    EXPECT_EQ(board.asked, CLOCK_MONOTONIC);
  }
}

}  // namespace
