// The node-name grammar and the sysfs paths built from it.
#include "block/node_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kqhal::block {
namespace {

// Checks the node-name helpers, which work on strings alone and need no board. Parsing is lenient:
// it takes a known prefix and the one character after it, and ignores the rest. Validation is
// strict and accepts nothing beyond a single unit of the right kind. The path builders go the
// other way, from kind and unit to a path in the caller's buffer, and return false when it does
// not fit.
TEST(NodeNames, ParseReadsOnlyThePrefixAndOneCharacter) {
  struct Case {
    const char* name;
    NodeKind kind;
    bool has_unit;
    char unit;
  } cases[] = {
      {"/dev/sda", NodeKind::kDisk, true, 'a'},     {"/dev/sdz", NodeKind::kDisk, true, 'z'},
      {"/dev/sd", NodeKind::kDisk, false, 0},       {"/dev/sdb1", NodeKind::kDisk, true, 'b'},
      {"/dev/mmcblk0", NodeKind::kCard, true, '0'}, {"/dev/mmcblk", NodeKind::kCard, false, 0},
      {"/dev/s", NodeKind::kOther, false, 0},       {"", NodeKind::kOther, false, 0},
      {nullptr, NodeKind::kOther, false, 0},        {"/dev/mtd0", NodeKind::kOther, false, 0},
  };
  for (const auto& c : cases) {
    NodeName n = parse_node_name(c.name);
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.has_unit, c.has_unit);
    // The unit is compared only when one was found; otherwise its value is not part of the
    // contract checked here.
    if (c.has_unit) {
      EXPECT_EQ(n.unit, c.unit);
    }
  }
}

TEST(NodeNames, ValidNamesAreExactlyPrefixAndOneUnit) {
  for (const char* good : {"/dev/sda", "/dev/sdz", "/dev/mmcblk0", "/dev/mmcblk9"}) {
    EXPECT_TRUE(is_valid_node_name(good)) << good;
  }
  // "/dev/sda1" fails here although the parser would read it as disk a, so a successful parse does
  // not make a name valid.
  for (const char* bad : {"/dev/sd", "/dev/sdA", "/dev/sd1", "/dev/sdaa", "/dev/sda1", "/dev/mmcblk", "/dev/mmcblka",
                          "/dev/mmcblk10", "/dev/mmcblk0p1", "/dev/hda", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(is_valid_node_name(bad)) << (bad ? bad : "(null)");
  }
}

TEST(NodeNames, PathsAreBuiltAndRefusedWhenTheyDoNotFit) {
  char out[64];
  ASSERT_TRUE(disk_node_path('c', out, sizeof out));
  EXPECT_STREQ(out, "/dev/sdc");
  ASSERT_TRUE(block_link_path(NodeKind::kDisk, 'b', out, sizeof out));
  EXPECT_STREQ(out, "/sys/block/sdb");
  ASSERT_TRUE(block_link_path(NodeKind::kCard, '1', out, sizeof out));
  EXPECT_STREQ(out, "/sys/block/mmcblk1");
  ASSERT_TRUE(disk_attribute_path('a', "model", out, sizeof out));
  EXPECT_STREQ(out, "/sys/block/sda/device/model");
  // "/dev/sda" has 8 characters, so 9 bytes is the smallest buffer that also holds the terminator.
  EXPECT_TRUE(disk_node_path('a', out, 9));
  EXPECT_FALSE(disk_node_path('a', out, 8));
  // The full path has 46 characters and needs 47 bytes, so 40 is refused.
  EXPECT_FALSE(disk_attribute_path('a', "max_request_io_cost_time", out, 40));
}

TEST(NodeNames, NodePathsAndBlockEntriesOfBothKinds) {
  char out[32];
  ASSERT_TRUE(node_path(NodeKind::kCard, '1', out, sizeof out));
  EXPECT_STREQ(out, "/dev/mmcblk1");
  ASSERT_TRUE(node_path(NodeKind::kDisk, 'q', out, sizeof out));
  EXPECT_STREQ(out, "/dev/sdq");
  // "/dev/mmcblk1" has exactly 12 characters, which leaves no room for the terminator.
  EXPECT_FALSE(node_path(NodeKind::kCard, '1', out, 12));
  ASSERT_TRUE(device_block_entry(NodeKind::kDisk, 'd', out, sizeof out));
  // The entry has no leading slash, so it is relative, unlike the paths above.
  EXPECT_STREQ(out, "block/sdd");
  ASSERT_TRUE(device_block_entry(NodeKind::kCard, '0', out, sizeof out));
  EXPECT_STREQ(out, "block/mmcblk0");
}

}  // namespace
}  // namespace kqhal::block
