// The board every MTD test runs on, and helpers to read what the unit logs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtd.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "support/nand_checks.h"
#include "support/stdout_capture.h"

namespace kqhal::mtd_test {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kSpare = 64;
constexpr uint32_t kBlock = 128 * 1024;
constexpr uint32_t kPagesPerBlock = kBlock / kPage;

// A 64-block chip: mtd0 "boot" (blocks 0-3), mtd3 "sys.info" (blocks 4-11),
// mtd15 "raw" (blocks 12-63).
class MtdTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSysInfoFirstBlock = 4;

  MtdTest();
  // Closes what a test left open, then checks that no descriptor, heap block
  // or over-programmed page is left behind.
  void TearDown() override;

  // Chip page of a byte offset inside sys.info.
  static uint32_t sys_info_page(uint32_t offset) { return kSysInfoFirstBlock * kPagesPerBlock + offset / kPage; }

  sim::ScopedBoard board;
  sim::NandFlash flash;
};

using test::output_of;

using test::lines_of;

// `count` bytes of a pattern that is nowhere 0xFF.
std::vector<uint8_t> pattern(size_t count, uint8_t seed = 0);

// "%x" of a pointer, as the messages print it.
std::string hex(const void* p);
// "%x" of a number.
std::string hex_value(uint32_t value);

// True when `line` is the mtd unit's line
// "[LOG]<level>:<message> File=mtd,Line=<n>,Func=<func>\r\n". With
// `prefix_only` the message need only start with `message` (for the text of
// an errno the test does not control).
bool is_log_line(const std::string& line, const std::string& level, const std::string& message,
                 const std::string& func, bool prefix_only = false);

// The same for the "[LOG]" line of another unit ("kqhal_nand", "kqhal_system").
bool is_unit_log_line(const std::string& line, const std::string& unit, const std::string& level,
                      const std::string& message, const std::string& func, bool prefix_only = false);

MATCHER_P3(IsLog, level, message, func, std::string("[LOG]") + level + ":" + message + " ... Func=" + func) {
  return is_log_line(arg, level, message, func);
}

MATCHER_P3(IsLogStarting, level, message, func,
           std::string("[LOG]") + level + ":" + message + "... Func=" + func) {
  return is_log_line(arg, level, message, func, true);
}

}  // namespace kqhal::mtd_test
