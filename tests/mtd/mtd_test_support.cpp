/*
 * Sets up the simulated NAND board for the MTD tests, cleans up after each one and recognises the
 * library's log lines. The constructor lays three partitions on the chip. TearDown first empties
 * the item table through Mtd_Close and then looks for leaks, because open items still own
 * descriptors and memory. Both log checks end in one parser, which matches a line from its two
 * ends and requires a number between them.
 */
#include "mtd_test_support.h"

#include <ctype.h>
#include <stdio.h>

namespace kqhal::mtd_test {

MtdTest::MtdTest() : flash(*board, sim::NandGeometry{.block_count = 64}) {
  flash.add_partition(0, "boot", 0, 4);
  flash.add_partition(3, "sys.info", kSysInfoFirstBlock, 8);
  flash.add_partition(15, "raw", 12, 52);
}

void MtdTest::TearDown() {
  // An item opened several times needs a close for each open.
  for (MtdItem* const& slot : Mtd_pItems) {
    // The slot is a reference into the table, so it reads null as soon as a close empties it. The
    // limit of 16 ends the loop if closes do not.
    for (int left = 16; slot && left > 0; --left) {
      output_of([&] { Mtd_Close(static_cast<int>(slot->part.index)); });
    }
  }
  for (MtdItem* item : Mtd_pItems) EXPECT_EQ(item, nullptr);
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
  EXPECT_EQ(flash.chip().overprograms(), 0) << "this test programmed pages that were not erased";
}

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  // The remainder is at most 250, so no byte looks like erased flash.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

std::string hex(const void* p) {
  char text[16];
  // The cast keeps the low 32 bits of a 64-bit pointer.
  snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

std::string hex_value(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

bool is_log_line(const std::string& line, const std::string& level, const std::string& message,
                 const std::string& func, bool prefix_only) {
  return is_unit_log_line(line, "mtd", level, message, func, prefix_only);
}

bool is_unit_log_line(const std::string& line, const std::string& unit, const std::string& level,
                      const std::string& message, const std::string& func, bool prefix_only) {
  const std::string head = "[LOG]" + level + ":" + message;
  const std::string location = " File=" + unit + ",Line=";
  const std::string tail = ",Func=" + func + "\r\n";
  // The line must be longer than its fixed parts, which leaves room for a digit and keeps the
  // subtraction for the tail from wrapping.
  if (line.size() <= head.size() + location.size() + tail.size()) return false;
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  // With a prefix the message's end is unknown, so the location is searched from the right.
  size_t at = prefix_only ? line.rfind(location) : head.size();
  if (at == std::string::npos || at < head.size() || line.compare(at, location.size(), location) != 0) return false;
  size_t digits = at + location.size();
  std::string number = line.substr(digits, line.size() - tail.size() - digits);
  if (number.empty()) return false;
  for (char c : number) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kqhal::mtd_test
