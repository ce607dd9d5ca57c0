// The kernel-module version reader on real files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/module_version.h"
#include "support/log_capture.h"
#include "support/descriptor_count.h"

namespace {

namespace fs = std::filesystem;
using kqhal::test::LogCapture;


// Each test gets a scratch directory of its own, deleted with its contents afterwards. The case
// table fills it with version files while the table is being built. Every path then goes through
// hal_read_module_version, checked for its result, its output value, its log and the number of
// open descriptors.
class ModuleVersionLinux : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kqhal-modver-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name from
    // here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(ModuleVersionLinux, ReadsVersionFilesAndRejectsEverythingElse) {
  const std::string bad_parse = "sscanf fail \n";
  struct Case {
    std::string path;
    std::optional<uint32_t> version;
    std::string message;  // for failures
  };
  // The digits of a date are packed as they read, in hex: 2021-06-17 gives 0x20210617 and 1-2-3
  // gives 0x10203. In "long", 54 spaces and 10 date characters end at byte 64, and the nines right
  // behind them must not run into the day.
  const Case cases[] = {
      {write("date", "2021-06-17\n"), 0x20210617, ""},
      {write("small", "1-2-3"), 0x10203, ""},
      {write("long", std::string(54, ' ') + "2024-10-09" + std::string(4000, '9')), 0x20241009, ""},
      {write("words", "not a version\n"), std::nullopt, bad_parse},
      {write("empty", ""), std::nullopt, bad_parse},
      {(dir_ / "missing").string(), std::nullopt, "open :" + (dir_ / "missing").string() + " fail \n"},
      {dir_.string(), std::nullopt, "read " + dir_.string() + " fail \n"},
  };
  for (const auto& c : cases) {
    int fds_before = kqhal::test::open_descriptor_count();
    LogCapture log(kqhal::core::kErr);
    // A failed read must leave the output alone; this marker would show a stray write.
    uint32_t out = 0xdeadbeef;
    int result = hal_read_module_version(c.path.c_str(), &out);
    EXPECT_EQ(result, c.version ? 0 : -1) << c.path;
    EXPECT_EQ(out, c.version.value_or(0xdeadbeef)) << c.path;
    if (c.version) {
      EXPECT_TRUE(log.lines().empty()) << c.path;
    } else {
      ASSERT_EQ(log.lines().size(), 1u) << c.path;
      const std::string& line = log.lines()[0];
      EXPECT_EQ(line.substr(line.find("()>]") + 4), c.message);
    }
    EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before) << c.path;
  }
}

}  // namespace
