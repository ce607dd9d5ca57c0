// The kernel-module version reader on the simulated board's files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "core/module_version.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace {

using kqhal::test::LogCapture;

// Drives hal_read_module_version through a simulated board and checks its result, its output word
// and its error log together. Each text case writes the version file on a fresh board, starts log
// capture, then calls the reader, so that neither files nor lines carry over between cases. The
// output starts from a marker value, which lets a failed call prove that it wrote nothing. Board
// counters show how often the file was opened and that no descriptor is left behind.
constexpr uint32_t kUntouched = 0xdeadbeef;
const char kPath[] = "/sys/module/nvt_gpio/version";

// The message part of a long-form ERR line.
std::string message_of(const std::string& line) { return line.substr(line.find("()>]") + 4); }

TEST(ModuleVersion, PacksThreeHexFieldsOfTheFirst64Bytes) {
  struct Case {
    std::string text;
    std::optional<uint32_t> version;  // nullopt: the text does not parse
  };
  // "2021-06-17" packs as 0x2021 << 16 | 0x06 << 8 | 0x17. The wide row overlaps to 0x1ffffff.
  // With 54 leading spaces the date ends at byte 64, so the trailing 99 must not join the day.
  const Case cases[] = {
      {"2021-06-17\n", 0x20210617},
      {"1-2-3", 1 * 65536 + 2 * 256 + 3},
      {"  2024-1-9 extra words\n", 0x20240109},
      // Fields are shifted into place without masking, so wide ones overlap.
      {"1ff-1ff-1ff\n", (0x1ffu << 16) | (0x1ffu << 8) | 0x1ffu},
      {std::string(54, ' ') + "2021-06-17" + "99\n", 0x20210617},  // the day ends at byte 64
      {std::string(58, ' ') + "2021-06-17\n", std::nullopt},         // cut inside the month
      {"2021-06\n", std::nullopt},
      {"v1.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    kqhal::sim::ScopedBoard board;
    board->write_file(kPath, c.text);
    LogCapture log(kqhal::core::kErr);
    uint32_t out = kUntouched;
    int result = hal_read_module_version(kPath, &out);
    if (c.version) {
      EXPECT_EQ(result, 0) << c.text;
      EXPECT_EQ(out, *c.version) << c.text;
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(result, -1) << c.text;
      EXPECT_EQ(out, kUntouched) << c.text;
      // Stops the test here on a wrong count, since the next line indexes the first entry.
      ASSERT_EQ(log.lines().size(), 1u) << c.text;
      EXPECT_EQ(message_of(log.lines()[0]), "sscanf fail \n");
    }
    EXPECT_EQ(board->count(kPath, "open"), 1);
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

TEST(ModuleVersion, FailsWithoutWritingWhenTheFileCannotBeOpenedOrRead) {
  struct Case {
    const char* what;
    bool is_directory;
    std::string message;
  };
  const Case cases[] = {
      {"missing", false, std::string("open :") + kPath + " fail \n"},
      {"a directory", true, std::string("read ") + kPath + " fail \n"},
  };
  for (const auto& c : cases) {
    kqhal::sim::ScopedBoard board;
    if (c.is_directory) board->make_dir(kPath);
    LogCapture log(kqhal::core::kErr);
    uint32_t out = kUntouched;
    EXPECT_EQ(hal_read_module_version(kPath, &out), -1) << c.what;
    EXPECT_EQ(out, kUntouched) << c.what;
    ASSERT_EQ(log.lines().size(), 1u) << c.what;
    EXPECT_EQ(message_of(log.lines()[0]), c.message);
    EXPECT_EQ(log.lines()[0].rfind("[HAL-V2.1.08(R)] ERR : [kqhal.cpp:", 0), 0u);
    EXPECT_EQ(board->open_descriptors(), 0u) << c.what;
  }
}

TEST(ModuleVersion, RefusesMissingArguments) {
  kqhal::sim::ScopedBoard board;
  board->write_file(kPath, "2021-06-17\n");
  EXPECT_EQ(hal_read_module_version(kPath, nullptr), -1);
  EXPECT_EQ(hal_read_module_version(nullptr, nullptr), -1);
  // Null arguments are refused before the file is touched, even though a readable one exists.
  EXPECT_EQ(board->count(kPath, "open"), 0);
}

}  // namespace
