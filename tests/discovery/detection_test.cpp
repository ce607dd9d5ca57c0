// Card detection, the node of a handle, the registry lookups by port and
// LUN, and the sysfs path listing, on the simulated board.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "block/block_handle.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"
#include "support/registry_guard.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::RegistryGuard;

// Exercises card detection, node lookup, registry searches and the sysfs listing against devices
// added to a simulated board. The fixture supplies the board and a registry guard, and the listing
// tests add a table of fixed-width rows. Tests place devices first, then call the library and
// compare its results with the link texts the simulator returned. Captured log lines tell which
// step accepted or refused a device, and open and descriptor counts show what was touched or left
// open.
sim::DiskConfig lettered(char letter, std::optional<std::string> link = std::nullopt) {
  sim::DiskConfig config;
  config.letter = letter;
  config.link_text = std::move(link);
  return config;
}

class Detection : public ::testing::Test {
 protected:
  sim::ScopedBoard board;
  RegistryGuard registry;
};

TEST_F(Detection, OnlySdCardsOnPortsZeroAndThree) {
  LogCapture log(core::kErr);
  EXPECT_EQ(kqHalSdmmcDetect(0x302, 0), 0);
  EXPECT_TRUE(log.contains("not support, devid:0x302, port:0 \n"));
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 1), 0);
  EXPECT_TRUE(log.contains("not support, devid:0x301, port:1 \n"));
  // Both refusals come from the arguments alone, before any command is run.
  EXPECT_EQ(board->count("", "command"), 0);
}

TEST_F(Detection, CardInTheOnChipSlot) {
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 0), 0) << "no link";
  sim::MmcConfig elsewhere;
  elsewhere.controller = "f0200000.mmc";
  sim::StorageDevice other = sim::add_mmc_card(*board, elsewhere);
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 0), 0);
  // The card on the other controller goes away first, so the later success can come only from the
  // card added next.
  sim::pull_out(*board, other);
  sim::add_mmc_card(*board);
  LogCapture log(core::kNorm);
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 0), 1);
  EXPECT_TRUE(log.contains("find devid:0x301, port:0,node:f0190000.mmc type:0 \n"));
  EXPECT_TRUE(log.contains("full path:../devices/platform/f0190000.mmc/"));
}

TEST_F(Detection, CardInTheReaderOfTheSecondController) {
  sim::add_sata_disk(*board, lettered('a'));
  sim::UsbPlace wrong;  // the reader behind hub port 3 of the first controller
  wrong.hub_port = 3;
  sim::CardReaderConfig config;
  config.letters = {'b', 'c'};
  sim::CardReader first = sim::add_card_reader(*board, wrong, config);
  // Taken as a baseline after the first reader is in place; the detection calls must bring the
  // count back to it.
  const size_t fds = board->open_descriptors();
  // A reader on hub port 3 is not enough: this one sits on another controller than the one
  // detection looks at.
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 3), 0);

  sim::UsbPlace place;
  place.controller = "f0490000.usb20host";
  place.bus = 2;
  place.hub_port = 3;
  config.letters = {'d', 'e'};
  config.cards = {false, true};  // LUN 0 does not open; LUN 1 answers
  sim::add_card_reader(*board, place, config);
  LogCapture log(core::kNorm);
  EXPECT_EQ(kqHalSdmmcDetect(0x301, 3), 1);
  EXPECT_TRUE(log.contains("find sd path ../devices/platform/f0490000.usb20host/usb2/2-1/2-1.3/2-1.3:1.0/"));
  EXPECT_TRUE(log.contains("access ok /dev/sdd\n"));
  // The access check passes for LUN 0 although opening fails, so detection has to go on to the
  // next node instead of trusting the first that exists.
  EXPECT_FALSE(log.contains("open ok /dev/sdd\n"));
  EXPECT_TRUE(log.contains("open ok /dev/sde\n"));
  EXPECT_EQ(board->open_descriptors(), fds);
  (void)first;
}

TEST_F(Detection, NodeOfAHandle) {
  // The handle comes from the kernel object's allocator and has to go back through release on the
  // same object at the end.
  auto* h = static_cast<hDevSdmmc*>(os::kernel().allocate(alignof(hDevSdmmc), sizeof(hDevSdmmc)));
  LogCapture log(core::kNorm);
  char buf[16];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(kqHalSdmmcNodeGet(h, buf, sizeof buf), 0) << "no name yet";
  EXPECT_TRUE(log.contains("kqHalSdmmcNodeGet error!!!\n"));
  snprintf(h->_devRealName, sizeof h->_devRealName, "/dev/sda");
  // "/dev/sda" has 8 characters and needs 9 bytes with its terminator. A size of 8 is refused
  // without a partial copy, and 9 is just enough.
  EXPECT_EQ(kqHalSdmmcNodeGet(h, buf, 8), 0);
  EXPECT_EQ(buf[0], '#') << "untouched";
  EXPECT_EQ(kqHalSdmmcNodeGet(h, buf, 9), 1);
  EXPECT_STREQ(buf, "/dev/sda");
  EXPECT_TRUE(log.contains("kqHalSdmmcNodeGet ok: node == /dev/sda\n"));
  log.clear();
  EXPECT_EQ(kqHalSdmmcNodeGet(nullptr, buf, sizeof buf), 0);
  // A null handle fails silently, unlike a handle without a name, which logs an error.
  EXPECT_TRUE(log.lines().empty());
  os::kernel().release(h);
}

TEST_F(Detection, RegistryLookupsByPortAndLun) {
  EXPECT_EQ(get_index_by_port_and_sdnum(-1, -1), -1) << "the first empty slot, whose id is -1";
  EXPECT_EQ(get_index_by_port_and_sdnum(2, 1), -1);
  // Slots are filled by hand with an id equal to their index, because the lookups return the id of
  // the match and the tests compare it with the slot number.
  g_hDevSlots[4].phyHubPort = 2;
  g_hDevSlots[4].sdnum = 1;
  g_hDevSlots[4].id = 4;
  g_hDevSlots[6].phyHubPort = 0;
  g_hDevSlots[6].sdnum = 0;
  g_hDevSlots[6].type = 0;
  g_hDevSlots[6].id = 6;
  g_hDevSlots[2].phyHubPort = 1;
  g_hDevSlots[2].sdnum = 0;
  g_hDevSlots[2].type = 1;
  g_hDevSlots[2].id = 2;
  EXPECT_EQ(get_index_by_port_and_sdnum(2, 1), 4);
  EXPECT_EQ(get_index_by_port_and_sdnum(0, 0), 6);
  EXPECT_EQ(get_index_by_port_sdnum_and_type(0, 0, 0), 6);
  EXPECT_EQ(get_index_by_port_sdnum_and_type(0, 0, 1), -1);
  // Slot 2 holds exactly port 1, LUN 0, type 1, yet the lookup with a type does not report it.
  EXPECT_EQ(get_index_by_port_sdnum_and_type(1, 0, 1), -1) << "searched only on port 0";
}

class Listing : public Detection {
 protected:
  char rows[8][128];
  // Filling the rows with '#' makes an unwritten row recognisable, so the tests can check that
  // nothing is written past the returned count.
  void SetUp() override { memset(rows, '#', sizeof rows); }
};

TEST_F(Listing, DisksFromZDownThenTheOnChipCards) {
  sim::StorageDevice a = sim::add_sata_disk(*board, lettered('a'));
  sim::StorageDevice c = sim::add_usb_disk_behind_hub(*board, 2, lettered('c'));
  sim::StorageDevice mmc = sim::add_mmc_card(*board);
  const size_t fds = board->open_descriptors();
  LogCapture log(core::kNorm);
  ASSERT_EQ(kqHalGetDevSysfsPath(rows), 3);
  // Link texts begin with "..", which substr(2) drops: "../devices/x" is expected as
  // "/sys/devices/x". The disk with the higher letter comes first.
  EXPECT_EQ(std::string(rows[0]), "/sys" + c.link_text.substr(2));
  EXPECT_EQ(std::string(rows[1]), "/sys" + a.link_text.substr(2));
  EXPECT_EQ(std::string(rows[2]), "/sys" + mmc.link_text.substr(2));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(rows[i]).rfind("/sys/devices/", 0), 0u) << rows[i];
  EXPECT_EQ(rows[3][0], '#') << "rows past the count are untouched";
  // The logged numbers start at 1, so row 0 appears as [1].
  EXPECT_TRUE(log.contains("[1]: " + std::string(rows[0]) + "\n"));
  EXPECT_TRUE(log.contains("[3]: " + std::string(rows[2]) + "\n"));
  EXPECT_EQ(board->open_descriptors(), fds);
}

TEST_F(Listing, CardsInEitherOnChipSlotAloneOrTogether) {
  struct Case {
    const char* what;
    std::vector<int> cards;  // N of each /dev/mmcblkN, in the order added
  } cases[] = {{"mmcblk1 alone", {1}}, {"mmcblk1 beside mmcblk0", {1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard own;
    // The map sorts by card index, so for cards added as 1, 0 the expected rows are still mmcblk0
    // and then mmcblk1. Order of insertion must not matter.
    std::map<int, std::string> links;
    for (int n : c.cards) {
      sim::MmcConfig config;
      config.index = n;
      links[n] = sim::add_mmc_card(*own, config).link_text;
    }
    memset(rows, '#', sizeof rows);
    ASSERT_EQ(kqHalGetDevSysfsPath(rows), static_cast<int>(c.cards.size()));
    int row = 0;
    for (const auto& [n, link] : links) EXPECT_EQ(std::string(rows[row++]), "/sys" + link.substr(2)) << n;
    EXPECT_EQ(rows[row][0], '#');
  }
}

TEST_F(Listing, EightRowsAtMost) {
  // Nine disks, a to i, compete for eight rows. Going down from i, the rows are full at b, which
  // leaves out both sda and the on-chip card.
  for (char l = 'a'; l <= 'i'; ++l) sim::add_usb_disk_behind_hub(*board, 1, lettered(l), l - 'a');
  sim::add_mmc_card(*board);
  ASSERT_EQ(kqHalGetDevSysfsPath(rows), 8);
  EXPECT_NE(std::string(rows[0]).find("/block/sdi"), std::string::npos) << rows[0];
  EXPECT_NE(std::string(rows[7]).find("/block/sdb"), std::string::npos) << rows[7];
  // Once the table is full, the card node is not even checked for existence.
  EXPECT_EQ(board->count("/dev/mmcblk0", "access"), 0);
}

TEST_F(Listing, ShortOrUnopenableNodesAreSkippedAndLongLinksStayTerminated) {
  // Lengths 60 and 61 sit on either side of the shortest accepted link: sda is skipped and sdb is
  // listed.
  sim::add_usb_disk_behind_hub(*board, 1, lettered('a', sim::positioned_link_text(60, {})));
  sim::add_usb_disk_behind_hub(*board, 1, lettered('b', sim::positioned_link_text(61, {})));
  const std::string long_link = sim::positioned_link_text(140, {}, "/block/sdc");
  sim::add_usb_disk_behind_hub(*board, 2, lettered('c', long_link));
  sim::UsbPlace place;
  place.hub_port = 3;
  sim::CardReaderConfig config;
  config.letters = {'d', 'e'};
  // Neither LUN holds a card, so both nodes exist but fail to open and take no row. That leaves
  // sdc and sdb as the two results.
  config.cards = {false, false};
  sim::add_card_reader(*board, place, config);
  LogCapture log(core::kWarn);
  ASSERT_EQ(kqHalGetDevSysfsPath(rows), 2);
  // A row has 128 bytes: 4 for "/sys", 123 from the link after its "..", and 1 for the terminator.
  EXPECT_EQ(std::string(rows[0]), "/sys" + long_link.substr(2, 123)) << "cut so the row keeps its terminator";
  EXPECT_EQ(strlen(rows[0]), 127u);
  // The 61-character link loses 2 characters and gains 4, which gives 63.
  EXPECT_EQ(std::string(rows[1]).size(), 63u);
  EXPECT_TRUE(log.contains("/dev/sda is exist, but readlink failed.strerror("));
  EXPECT_TRUE(log.contains("/dev/sde is exist, but open failed.strerror(123)=No medium found\n"));
}

TEST_F(Listing, BusyCardSlotIsListedWithItsRecordedPath) {
  sim::StorageDevice lun = sim::add_usb_disk_behind_hub(*board, 1, lettered('b'));
  kqHalHandle h = kqHalSdmmcOpenDev(0x301, 1, "/dev/sdb", O_RDWR);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(g_hDevSlots[0].handle, h);
  // The recorded path is made to differ from the real link, so each result shows which of the two
  // sources it came from.
  snprintf(g_hDevSlots[0].sysfsPath, sizeof g_hDevSlots[0].sysfsPath, "/sys/devices/as/recorded/block/sdb");
  discovery::mark_card_found(0, 99);
  // Read after the handle's own open, so any rise would come from the listing.
  const long opens = board->count("/dev/sdb", "open");

  // A busy handle makes the listing take the path from the slot instead of opening a node that is
  // in use.
  h->ioBusy = 1;
  ASSERT_EQ(kqHalGetDevSysfsPath(rows), 1);
  EXPECT_STREQ(rows[0], "/sys/devices/as/recorded/block/sdb");
  EXPECT_EQ(board->count("/dev/sdb", "open"), opens) << "the node is not opened";

  h->ioBusy = 0;  // idle: listed from its link
  ASSERT_EQ(kqHalGetDevSysfsPath(rows), 1);
  EXPECT_EQ(std::string(rows[0]), "/sys" + lun.link_text.substr(2));
  kqHalSdmmcClose(&h);
}

}  // namespace
}  // namespace kqhal
