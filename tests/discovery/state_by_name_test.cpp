// Whether a named node suits a type code and hub port: the parameter and
// node checks, and the link rules for disks behind the hub, disks on a host
// controller and cards in the MMC slot, at the lengths and positions they
// read. Short links and short names are refused without reading past them.
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;
using Marks = std::vector<std::pair<size_t, std::string>>;

class StateByName : public ::testing::Test {
 protected:
  // A node and the link of its /sys/block entry ("" for none); returns the
  // link text.
  std::string node_with_link(const std::string& name, size_t length, const Marks& marks,
                             std::string_view tail = "") {
    disk = sim::add_block_disk(*board, "/dev/" + name, 512, 64);
    if (length == 0) return "";
    std::string text = sim::positioned_link_text(length, marks, tail);
    board->make_link("/sys/block/" + name, text);
    return text;
  }
  static std::string closing(const char* node, int diagnostic, int vp_devid, int port, int result) {
    char line[160];
    snprintf(line, sizeof line, "%s, sd[%d]=(type=0x%x,port=%d),ret=%d\n", node, diagnostic, vp_devid, port, result);
    return line;
  }
  // The lines after the level prefix.
  static std::vector<std::string> messages(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      size_t at = line.find("hal_debug");
      at = line.find_first_not_of(">()]", at + 9);
      out.push_back(line.substr(at));
    }
    return out;
  }

  sim::ScopedBoard board;
  std::shared_ptr<sim::BlockDisk> disk;
};

TEST_F(StateByName, PortAboveFourIsRefusedBeforeAnything) {
  node_with_link("sdb", 100, {});
  for (unsigned port : {5u, UINT_MAX}) {
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevState_byName(0x401, port, "/dev/sdb"), -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("ERR") &&
                log.contains("param error, devid:0x401,port:" + std::to_string(static_cast<int>(port)) + "([0-4])\n"));
  }
  EXPECT_EQ(board->count("/dev/sdb", "access"), 0);
}

TEST_F(StateByName, MissingNodeIsRefusedSilently) {
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 1, "/dev/sdc"), -1);
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 1, nullptr), -1);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateByName, NodeThatDoesNotOpenIsRefused) {
  node_with_link("sdb", 100, {});
  disk->fail_opens(EBUSY);
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 2, "/dev/sdb"), -1);
  EXPECT_EQ(messages(log), (std::vector<std::string>{"/dev/sdb open failed.strerror(16)=Device or resource busy\n",
                                                      closing("/dev/sdb", 15, 0x401, 2, -1)}));
  EXPECT_EQ(board->count("/sys/block/sdb", "readlink"), 0);
}

TEST_F(StateByName, NodeIsOpenedForDirectIoAndClosedAtOnce) {
  node_with_link("sdb", 100, {});
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 1, "/dev/sdb"), 0);
  EXPECT_EQ(board->count("/dev/sdb", "open"), 1);
  EXPECT_EQ(board->open_descriptors(), 0u);
  // A node that refuses direct I/O is not usable.
  disk->fail_opens(EINVAL);
  LogCapture log(core::kCheck);
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 1, "/dev/sdb"), -1);
}

// Behind the hub only a cut link names the port: '.' at 45 and the port's
// digit at 46 (the path component 1-1.N). Shorter links pass whatever port
// they name.
TEST_F(StateByName, DiskBehindTheHub) {
  enum Outcome { kAccepted, kWrongPort, kShort };
  struct Case {
    size_t length;
    Marks marks;
    unsigned port;
    Outcome outcome;
  } cases[] = {
      {59, {}, 1, kShort},
      {60, {}, 1, kAccepted},
      {100, {{45, "-9"}}, 3, kAccepted},
      {127, {}, 4, kAccepted},
      {128, {{45, ".3"}}, 3, kAccepted},
      {128, {{45, ".3"}}, 2, kWrongPort},
      {128, {{45, "-3"}}, 3, kWrongPort},
      {128, {{45, "3."}}, 3, kWrongPort},
      {200, {{45, ".1"}}, 1, kAccepted},  // read cut at 128
      {200, {{45, ".1"}}, 4, kWrongPort},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard fresh;
    disk = sim::add_block_disk(*fresh, "/dev/sdb", 512, 64);
    const std::string full = sim::positioned_link_text(c.length, c.marks);
    fresh->make_link("/sys/block/sdb", full);
    const std::string seen = full.substr(0, 128);
    const int n = static_cast<int>(seen.size());

    LogCapture log(core::kDebug);
    const int result = kqHalGetDevState_byName(0x501, c.port, "/dev/sdb");
    const auto lines = messages(log);
    ASSERT_EQ(lines.size(), 2u) << c.length;
    EXPECT_EQ(result, c.outcome == kAccepted ? 0 : -1) << c.length << " port " << c.port;
    switch (c.outcome) {
      case kAccepted: EXPECT_EQ(lines[0], seen + " buf[" + std::to_string(n) + "-11]=15,ret=0\n"); break;
      case kWrongPort:
        EXPECT_EQ(lines[0], seen + " " + std::to_string(n) + ",buf[46]=" + std::to_string(seen[46] - '0') + "\n");
        break;
      case kShort: EXPECT_EQ(lines[0].rfind(seen + " 59.strerror(", 0), 0u) << lines[0]; break;
    }
    EXPECT_EQ(lines[1], closing("/dev/sdb", 15, 0x501, static_cast<int>(c.port), result));
  }
}

TEST_F(StateByName, HubPortWithoutLinkOrWithACard) {
  node_with_link("sdb", 0, {});
  sim::add_mmc_card(*board, {});
  LogCapture log(core::kDebug);
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 3, "/dev/sdb"), -1);
  EXPECT_TRUE(log.contains("ERR") && log.contains(" -1.strerror(2)=No such file or directory\n"));
  log.clear();
  EXPECT_EQ(kqHalGetDevState_byName(0x301, 2, "/dev/mmcblk0"), -1);
  EXPECT_EQ(messages(log), (std::vector<std::string>{"is not support 2\n", closing("/dev/mmcblk0", 15, 0x301, 2, -1)}));
}

TEST_F(StateByName, DiskOnAHostController) {
  struct Case {
    size_t length;
    Marks marks;
    int result;
    bool rejected_with_link;  // the link text is logged
  } cases[] = {
      {60, {{29, "sata/ata1"}}, -1, false},  // too short: only the closing line
      {128, {{29, "sata/ata1"}}, -1, false},  // cut
      {61, {{29, "sata/ata1"}}, 0, false},
      {127, {{23, "ehci"}}, 0, false},
      {100, {{57, "host"}}, 0, false},
      {100, {{20, "f9100000"}}, 0, false},
      {100, {{20, "f9e00000"}}, 0, false},
      {100, {{24, "ehci"}}, -1, true},
      {100, {{29, "sata/ata2"}}, -1, true},
      {100, {{56, "host"}}, -1, true},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard fresh;
    disk = sim::add_block_disk(*fresh, "/dev/sdb", 512, 64);
    const std::string text = sim::positioned_link_text(c.length, c.marks, "/block/sdb");
    fresh->make_link("/sys/block/sdb", text);
    const bool measured = c.length >= 61 && c.length <= 127;

    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevState_byName(0x401, 0, "/dev/sdb"), c.result) << text;
    std::vector<std::string> expected;
    if (c.rejected_with_link) expected.push_back(text + "\n");
    // The diagnostic number: the link's last character ('b') minus '0'.
    expected.push_back(closing("/dev/sdb", measured ? 'b' - '0' : 15, 0x401, 0, c.result));
    EXPECT_EQ(messages(log), expected) << text;
  }
}

TEST_F(StateByName, SataDiskOfTheBoardIsAccepted) {
  sim::DiskConfig config;
  config.letter = 'a';
  auto sata = sim::add_sata_disk(*board, config);
  ASSERT_EQ(sata.link_text.substr(29, 9), "sata/ata1");
  EXPECT_EQ(kqHalGetDevState_byName(0x401, 0, "/dev/sda"), 0);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(StateByName, CardInTheMmcSlot) {
  struct Case {
    size_t length;
    Marks marks;
    int result;
    bool rejected_with_link;
  } cases[] = {
      {18, {}, -1, false},
      {19, {}, -1, true},  // no character 20 from the end: no diagnostic number
      {20, {}, -1, true},
      {28, {{20, "mmc_host"}}, 0, false},
      {32, {{29, "mmc"}}, 0, false},
      {71, {{29, "mmc"}}, 0, false},
      {72, {{29, "mmc"}}, -1, false},
      {60, {{21, "mmc_host"}, {30, "mmc"}}, -1, true},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard fresh;
    disk = sim::add_block_disk(*fresh, "/dev/mmcblk0", 512, 64);
    const std::string text = sim::positioned_link_text(c.length, c.marks);
    fresh->make_link("/sys/block/mmcblk0", text);
    // The code of the character 20 from the end (nothing subtracted), for
    // a link of a length the rule measures.
    const bool measured = c.length >= 19 && c.length <= 71;
    const int diagnostic = measured && c.length >= 20 ? static_cast<unsigned char>(text[c.length - 20]) : 15;

    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevState_byName(0x301, 0, "/dev/mmcblk0"), c.result) << text;
    std::vector<std::string> expected;
    if (c.rejected_with_link) expected.push_back(text + "\n");
    expected.push_back(closing("/dev/mmcblk0", diagnostic, 0x301, 0, c.result));
    EXPECT_EQ(messages(log), expected) << text;
  }
}

TEST_F(StateByName, MmcCardOfTheBoardIsAccepted) {
  auto card = sim::add_mmc_card(*board, {});
  EXPECT_EQ(kqHalGetDevState_byName(0x301, 0, card.node.c_str()), 0);
}

// Names that end before the letter or digit a rule needs are refused
// without building a link path from their terminator.
TEST_F(StateByName, ShortAndForeignNamesAreRefused) {
  auto node = std::make_shared<sim::BlockDisk>(512, 64);
  for (const char* name : {"/dev/sd", "/dev/mmcblk", "/dev/hda"}) board->add_node(name, node);
  struct Case {
    const char* name;
    unsigned port;
  } cases[] = {{"/dev/sd", 1}, {"/dev/sd", 0}, {"/dev/mmcblk", 0}, {"/dev/hda", 0}, {"/dev/hda", 2}};
  for (const auto& c : cases) {
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevState_byName(0x401, c.port, c.name), -1) << c.name;
    EXPECT_EQ(messages(log), std::vector<std::string>{closing(c.name, 15, 0x401, static_cast<int>(c.port), -1)})
        << c.name;
  }
  EXPECT_EQ(board->count("/sys/block/sd", "readlink"), 0);
  EXPECT_EQ(board->count("/sys/block/mmcblk", "readlink"), 0);
}

}  // namespace
}  // namespace kqhal
