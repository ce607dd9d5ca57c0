// The device state query by type code and hub port on the simulated board:
// the kept descriptor and what each query costs, the busy fast path, every
// row of the disk and card-reader rules, the on-chip card scan, and no
// descriptor of a rejected candidate left open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block/block_handle.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/scsi.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"
#include "support/registry_guard.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::RegistryGuard;
using Marks = std::vector<std::pair<size_t, std::string>>;

// Each test places simulated disks or cards, often with a chosen /sys/block link text, on a board
// and asks for the device of a type code and hub port. The pair maps to a device id; the query
// first tries the descriptor kept for that id in g_hDevProbeFd and otherwise scans the nodes,
// judging candidates by link length and by text at set positions. A disk that passes and answers
// the probe leaves its open descriptor in the table, while a card leaves just a number as a mark.
// The tests compare node names, open descriptors and command counts before and after. Tests that
// build their own board pair it with a RegistryGuard.
sim::DiskConfig lettered(char letter, std::optional<std::string> link = std::nullopt) {
  sim::DiskConfig config;
  config.letter = letter;
  config.link_text = std::move(link);
  return config;
}

// A disk at /dev/sd<letter> whose /sys/block link is `link`.
sim::StorageDevice disk_with_link(sim::Board& board, char letter, const std::string& link) {
  // The port 1 given here does not decide the outcome: the rules see the replacement link text,
  // which may name another port.
  return sim::add_usb_disk_behind_hub(board, 1, lettered(letter, link));
}

long test_unit_ready_count(const sim::StorageDevice& d) { return d.disk->scsi().commands(sim::kOpTestUnitReady); }

// Members are destroyed in reverse order, so the registry guard goes while the board still exists.
class StateQuery : public ::testing::Test {
 protected:
  sim::ScopedBoard board;
  RegistryGuard registry;
};

TEST_F(StateQuery, KeptDescriptorMakesTheNextQueryOneProbe) {
  sim::StorageDevice sata = sim::add_sata_disk(*board, lettered('a'));
  // Descriptor counts are compared with this baseline, so anything already open on the board does
  // not matter.
  const size_t fds = board->open_descriptors();

  char node[13] = "unchanged";
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), 0);
  EXPECT_STREQ(node, "/dev/sda");
  EXPECT_STREQ(g_hDevNodeName[6], "/dev/sda");
  ASSERT_GT(g_hDevProbeFd[6], 0);
  EXPECT_EQ(board->path_of(g_hDevProbeFd[6]), "/dev/sda");
  EXPECT_EQ(board->open_descriptors(), fds + 1) << "only the confirmed disk's descriptor stays";
  EXPECT_EQ(test_unit_ready_count(sata), 1);

  // Saved after the first query, so that the second can be shown to open nothing.
  const long opens = board->count("/dev/sda", "open");
  LogCapture log(core::kCheck);
  memset(node, 0, sizeof node);
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), 0);
  EXPECT_STREQ(node, "/dev/sda");
  EXPECT_EQ(test_unit_ready_count(sata), 2) << "exactly one TEST UNIT READY";
  EXPECT_EQ(board->count("/dev/sda", "open"), opens) << "no open";
  // The single readlink is the one from the first query's scan.
  EXPECT_EQ(board->count("/sys/block/sda", "readlink"), 1) << "no scan";
  EXPECT_TRUE(log.contains("fd[6]=" + std::to_string(g_hDevProbeFd[6]) + ",ret=0\n"));

  // Pulled out: the probe fails, the kept descriptor is closed, the scan
  // finds nothing.
  sim::pull_out(*board, sata);
  log.clear();
  // The buffer is filled without a terminator, so the empty string expected below has to be
  // written by the failing query.
  memset(node, 'x', sizeof node);
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), -1);
  EXPECT_STREQ(node, "");
  EXPECT_EQ(g_hDevProbeFd[6], -1);
  EXPECT_EQ(board->open_descriptors(), fds);
  // The scan ran through all 26 letters, hence sdz and i=26. With no link left to measure, the
  // diagnostic number keeps its starting value of 0xf.
  EXPECT_TRUE(log.contains("/dev/sdz=>, sd[0xf]=(devid:0x401,port:0),i=26,ret=-1\n"));
}

TEST_F(StateQuery, BusyFastPathLeavesTheOutputAndTheDiskAlone) {
  sim::StorageDevice sata = sim::add_sata_disk(*board, lettered('a'));
  kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h, nullptr);
  // Opening the device records the handle in the slot of id 6, which is where the query finds its
  // busy flag.
  ASSERT_EQ(g_hDevSlots[6].handle, h);
  ASSERT_EQ(kqHalGetDevState_sync(0x401, 0, nullptr), 0);  // keeps a descriptor
  const long probes = test_unit_ready_count(sata);
  const long opens = board->count("/dev/sda", "open");

  h->ioBusy = 1;  // a read is running on the handle
  char node[13] = "as it was";
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), 0);
  // On this path the query returns 0 without giving a name, so a caller cannot rely on the buffer
  // after a 0 from a busy device.
  EXPECT_STREQ(node, "as it was");
  EXPECT_EQ(test_unit_ready_count(sata), probes);
  EXPECT_EQ(board->count("/dev/sda", "open"), opens);

  // A handle in trouble, or idle, is probed as usual.
  h->stat = stat_NoAccess;
  // ioBusy is still 1 here; the changed stat alone turns the fast path off.
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), 0);
  EXPECT_STREQ(node, "/dev/sda");
  EXPECT_EQ(test_unit_ready_count(sata), probes + 1);
  h->stat = stat_Ok;
  h->ioBusy = 0;
  kqHalSdmmcClose(&h);
}

TEST_F(StateQuery, RejectedAndUnansweringCandidatesAreClosed) {
  const size_t fds = board->open_descriptors();
  // sda: a link the rules of 0x501 on hub port 2 reject; sdb: accepted but
  // NOT READY; sdc: an empty card slot that does not open; sdd: the disk.
  const std::string accepted = sim::positioned_link_text(80, {{57, "host"}});
  // With no marks the link holds nothing the rules look for, so sda is turned down on its text.
  disk_with_link(*board, 'a', sim::positioned_link_text(80, {}));
  sim::StorageDevice unready = disk_with_link(*board, 'b', accepted);
  // sdb passes the link rules and opens, but its probe fails; its descriptor must be closed before
  // the scan moves on.
  unready.disk->scsi().set_test_unit_ready(sim::ScsiReply::check_condition(sim::Sense::medium_not_present()));
  sim::StorageDevice empty = disk_with_link(*board, 'c', accepted);
  empty.disk->set_medium_present(false);
  disk_with_link(*board, 'd', accepted);

  LogCapture log(core::kCheck);
  char node[13];
  EXPECT_EQ(kqHalGetDevState_sync(0x501, 2, node), 0);
  EXPECT_STREQ(node, "/dev/sdd");
  EXPECT_EQ(board->path_of(g_hDevProbeFd[4]), "/dev/sdd");
  // One more than the baseline: sdd's descriptor stays, and none from a, b or c does.
  EXPECT_EQ(board->open_descriptors(), fds + 1);
  EXPECT_TRUE(log.contains("the GetSenseKey result is not success,fd="));
  EXPECT_TRUE(log.contains("/dev/sdc open failed.strerror(123)=No medium found\n"));
}

TEST_F(StateQuery, PortAboveFourIsRefusedAlone) {
  sim::add_sata_disk(*board, lettered('a'));
  LogCapture log(core::kDebug);
  char node[13] = "untouched";
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 5, node), -1);
  // As an unsigned port, -1 becomes the largest value and fails the same upper limit as 5.
  EXPECT_EQ(kqHalGetDevState_sync(0x401, static_cast<unsigned>(-1), node), -1);
  // A refused port leaves the buffer as it was, whereas a scan that finds nothing empties it.
  EXPECT_STREQ(node, "untouched");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("param error, devid:0x401,port:5([0-4])\n"), std::string::npos);
  EXPECT_EQ(board->count("/dev/sda", "access"), 0);
}

// A link to build and the answer it should get: length is the whole link's length, and each mark
// puts a text at a zero-based position.
struct DiskRuleCase {
  const char* what;
  int vp_devid;
  unsigned port;
  size_t length;
  Marks marks;
  bool accepted;
};

// One disk at /dev/sda with the case's link; the query's answer.
void check_disk_rules(const std::vector<DiskRuleCase>& cases) {
  for (const DiskRuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    // Board and registry are renewed for each case; otherwise the descriptor kept by an accepted
    // case could answer the next query without looking at its link.
    RegistryGuard registry;
    const std::string link = sim::positioned_link_text(c.length, c.marks);
    disk_with_link(*fresh, 'a', link);
    const size_t fds = fresh->open_descriptors();
    LogCapture log(core::kWarn);
    char node[13];
    EXPECT_EQ(kqHalGetDevState_sync(c.vp_devid, c.port, node), c.accepted ? 0 : -1);
    EXPECT_STREQ(node, c.accepted ? "/dev/sda" : "");
    // An accepted disk keeps one descriptor open; a rejected one must leave none.
    EXPECT_EQ(fresh->open_descriptors(), fds + (c.accepted ? 1 : 0));
    if (!c.accepted) {
      EXPECT_TRUE(log.contains(",i=26,ret=-1\n"));
    }
  }
}

// On port 0 the type code selects the digit after "ehci", at position 27: 1 for 0x401, 0 for 0x501
// and 2 for 0x502. Once "ehci" is found, a wrong digit rejects the disk even if "host" at 57 would
// have passed it. Lengths 61 to 107 are accepted, a tighter upper limit than the 127 that
// kqHalGetDevState_byName takes on port 0.
TEST_F(StateQuery, DiskRulesOfHubPortZero) {
  check_disk_rules({
      {"ehci digit 1 for 0x401", 0x401, 0, 80, {{23, "ehci1"}}, true},
      {"ehci digit 1 is not 0x501's", 0x501, 0, 80, {{23, "ehci1"}}, false},
      {"ehci digit 0 for 0x501", 0x501, 0, 80, {{23, "ehci0"}}, true},
      {"ehci digit 2 for 0x502", 0x502, 0, 80, {{23, "ehci2"}}, true},
      {"a wrong ehci digit decides before host", 0x401, 0, 80, {{23, "ehci0"}, {57, "host"}}, false},
      {"host at 57 for any code", 0x123, 0, 80, {{57, "host"}}, true},
      {"root port 1, host 2, for 0x501", 0x501, 0, 80, {{20, "f9100000.u2host/usb1/1-1/1-1:1.0/host2"}}, true},
      {"root port 1, host 2, not for 0x401", 0x401, 0, 80, {{20, "f9100000.u2host/usb1/1-1/1-1:1.0/host2"}}, false},
      {"hub port 2 for 0x501", 0x501, 0, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0"}}, true},
      {"hub port 2 not for 0x502", 0x502, 0, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0"}}, false},
      {"SATA controller for 0x401", 0x401, 0, 80, {{20, "f9e00000"}}, true},
      {"SATA controller not for 0x501", 0x501, 0, 80, {{20, "f9e00000"}}, false},
      {"sata/ata1 at 29 for 0x401", 0x401, 0, 80, {{29, "sata/ata1"}}, true},
      {"usb1 root port at 39 for 0x501", 0x501, 0, 80, {{39, "usb1/1-1/1-1:1.0"}}, true},
      {"usb1 root port at 39 not for 0x502", 0x502, 0, 80, {{39, "usb1/1-1/1-1:1.0"}}, false},
      {"nothing the rules know", 0x401, 0, 80, {}, false},
      {"60 characters are too short", 0x401, 0, 60, {{20, "f9e00000"}}, false},
      {"61 characters", 0x401, 0, 61, {{20, "f9e00000"}}, true},
      {"107 characters", 0x401, 0, 107, {{20, "f9e00000"}}, true},
      {"108 characters are too long", 0x401, 0, 108, {{20, "f9e00000"}}, false},
  });
}

// Codes 0x501 and 0x502 follow this table on ports 1 to 4. The ehci and "host" rules ignore the
// port, so "host" at 57 passes on port 4. The longer USB paths tie code and port together: under
// f9100000, hub port 1 belongs to 0x502 and hub port 2 to 0x501, while the usb2 paths at 39 serve
// 0x501 on both ports.
TEST_F(StateQuery, DiskRulesOfMassStorageOnHubPorts) {
  check_disk_rules({
      {"ehci digit 0 for 0x501", 0x501, 2, 80, {{23, "ehci0"}}, true},
      {"ehci digit 2 for 0x502", 0x502, 1, 80, {{23, "ehci2"}}, true},
      {"ehci digit 2 is not 0x501's", 0x501, 1, 80, {{23, "ehci2"}, {57, "host"}}, false},
      {"host at 57", 0x502, 4, 80, {{57, "host"}}, true},
      {"hub port 1 for 0x502 on port 1", 0x502, 1, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0/"}}, true},
      {"hub port 1 not on port 2", 0x502, 2, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0/"}}, false},
      {"hub port 1 not for 0x501", 0x501, 1, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0/"}}, false},
      {"hub port 2 for 0x501 on port 2", 0x501, 2, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0"}}, true},
      {"hub port 2 not on port 3", 0x501, 3, 80, {{20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0"}}, false},
      {"usb2 port 2 at 39 for 0x501 on port 2", 0x501, 2, 80, {{39, "usb2/2-1/2-1.2/2-1.2:1.0"}}, true},
      {"usb2 port 1 at 39 for 0x501 on port 1", 0x501, 1, 80, {{39, "usb2/2-1/2-1.1/2-1.1:1.0"}}, true},
      {"usb2 port 1 at 39 not for 0x502", 0x502, 1, 80, {{39, "usb2/2-1/2-1.1/2-1.1:1.0"}}, false},
      {"nothing the rules know", 0x501, 1, 80, {}, false},
      {"108 characters are too long", 0x502, 4, 108, {{57, "host"}}, false},
  });
}

// Other disk codes on a hub port need a link that fills the 128-character read, with a dot at 45
// and the port's digit at 46. A link of 127 characters fails even with ".2" in the right place,
// although kqHalGetDevState_byName lets such uncut links pass.
TEST_F(StateQuery, DisksBehindTheHubNeedACutLinkShowingThePort) {
  check_disk_rules({
      {"cut link with hub port 2", 0x401, 2, 140, {{45, ".2"}}, true},
      {"cut link at exactly 128", 0x123, 4, 128, {{45, ".4"}}, true},
      {"cut link with hub port 3", 0x401, 2, 140, {{45, ".3"}}, false},
      {"cut link without the dot", 0x401, 2, 140, {{45, "x2"}}, false},
      {"127 characters are not cut", 0x401, 2, 127, {{45, ".2"}}, false},
      {"a link of 100 characters", 0x401, 2, 100, {{45, ".2"}, {57, "host"}}, false},
  });
  sim::ScopedBoard fresh;
  RegistryGuard registry;
  // The two disks fail for different reasons, and each leaves its own log line: sda is cut but
  // shows port 3, and sdb's 100 characters are not cut at all.
  disk_with_link(*fresh, 'a', sim::positioned_link_text(140, {{45, ".3"}}));
  disk_with_link(*fresh, 'b', sim::positioned_link_text(100, {}));
  LogCapture log(core::kWarn);
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 2, nullptr), -1);
  EXPECT_TRUE(log.contains(",buf[46]=3\n"));
  EXPECT_TRUE(log.contains(" 100, no phyHubPort \n"));
}

TEST_F(StateQuery, ClosingLineShowsTheLastCharacterOfATableLink) {
  // The link ends in '5', so the diagnostic number is '5' - '0' = 5. It survives to the closing
  // line although the scan goes on to sdz, as no later letter has a link to replace it.
  disk_with_link(*board, 'a', sim::positioned_link_text(80, {}, "/block/sd5"));
  LogCapture log(core::kErr);
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, nullptr), -1);
  EXPECT_TRUE(log.contains("/dev/sdz=>, sd[0x5]=(devid:0x401,port:0),i=26,ret=-1\n"));
}

// A card is picked by controller, hub port and the last number of the SCSI address. For 0x302 on
// port 3, f9200000 needs 0 there and f0490000 takes 1; 0x303 is accepted at both places. In the
// row joining both places, that last digit falls at position 129, beyond the 128 characters read.
TEST_F(StateQuery, CardReaderTable) {
  const std::string f92 = "f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0";
  const std::string f04 = "f0490000.usb20host/usb2/2-1/2-1.3/2-1.3:1.0";
  struct Case {
    int vp_devid;
    unsigned port;
    std::string place;
    int lun;
    bool accepted;
  } cases[] = {
      {0x302, 3, f92, 0, true},
      {0x302, 3, f92, 1, false},  // ":0:0:0" missing
      {0x302, 3, f92 + "/" + f04, 1, false},
      {0x302, 3, f04, 1, true},
      {0x301, 3, f92, 1, true},
      {0x301, 3, f04, 0, false},
      {0x302, 1, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0", 1, true},
      {0x302, 1, "hiusb-ehci.0/usb2/2-1/2-1.1/2-1.1:1.0", 1, true},
      {0x302, 1, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0", 1, false},
      {0x303, 3, f92, 1, true},
      {0x303, 3, f04, 0, true},
      {0x303, 2, f92, 0, false},
      {0x301, 1, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0", 0, false},
      {0x3ff, 3, f92, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vp_devid) + " port " + std::to_string(c.port) + " " + c.place);
    sim::ScopedBoard fresh;
    RegistryGuard registry;
    const std::string link =
        "../devices/platform/" + c.place + "/host1/target1:0:0/1:0:0:" + std::to_string(c.lun) + "/block/sda";
    sim::StorageDevice lun = disk_with_link(*fresh, 'a', link);
    const size_t fds = fresh->open_descriptors();
    LogCapture log(core::kNorm);
    char node[13];
    EXPECT_EQ(kqHalGetDevState_sync(c.vp_devid, c.port, node), c.accepted ? 0 : -1);
    EXPECT_TRUE(log.contains("full path:" + link.substr(0, 128) + " \n"));  // read into 128 characters
    EXPECT_EQ(fresh->open_descriptors(), fds) << "a card keeps no descriptor";
    // Cards are accepted on their link alone, with no TEST UNIT READY sent.
    EXPECT_EQ(test_unit_ready_count(lun), 0);
    const int id = GetDeviceId(static_cast<unsigned>(c.vp_devid), static_cast<int>(c.port));
    if (c.accepted) {
      EXPECT_STREQ(node, "/dev/sda");
      EXPECT_STREQ(g_hDevNodeName[id], "/dev/sda");
      // The entry holds a positive number although nothing stays open: it is the mark, not a
      // usable descriptor.
      EXPECT_GT(g_hDevProbeFd[id], 0);
      EXPECT_EQ(kqHalGetDevStateAfterMyOpen(id), 1) << "a card mark is never probed";
    } else {
      EXPECT_STREQ(node, "");
      // An entry without a device may hold 0 or a negative number, so the check allows both.
      EXPECT_LE(g_hDevProbeFd[id], 0);
    }
  }
}

TEST_F(StateQuery, CardMarkOnASharedIdClosesTheDiskDescriptorKeptThere) {
  // 0x123 (a disk code) and 0x303 (a card code) share id 7.
  const size_t fds = board->open_descriptors();
  disk_with_link(*board, 'a', sim::positioned_link_text(80, {{57, "host"}}));
  disk_with_link(*board, 'b', "../devices/platform/f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0/host1/target1:0:0/"
                              "1:0:0:0/block/sdb");
  ASSERT_EQ(kqHalGetDevState_sync(0x123, 0, nullptr), 0);
  // The disk query left its descriptor in entry 7, which the card query below is about to take
  // over.
  EXPECT_EQ(board->open_descriptors(), fds + 1);
  char node[13];
  ASSERT_EQ(kqHalGetDevState_sync(0x303, 3, node), 0);
  EXPECT_STREQ(node, "/dev/sdb");
  // Back to the baseline: writing the mark closed the disk's descriptor, which would otherwise
  // have stayed open with no entry pointing to it.
  EXPECT_EQ(board->open_descriptors(), fds);
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(7), 1);
}

// A card mark holds the number of a descriptor closed long ago, which the
// process may have given to another open since: finding the card again,
// or a disk query of a code sharing its id, must never close it.
TEST_F(StateQuery, ACardMarksNumberIsNeverClosedWhenAnotherOpenHasIt) {
  disk_with_link(*board, 'b', "../devices/platform/f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0/host1/target1:0:0/"
                              "1:0:0:0/block/sdb");
  ASSERT_EQ(kqHalGetDevState_sync(0x303, 3, nullptr), 0);  // id 7, shared with disk codes
  const int mark = g_hDevProbeFd[7];
  ASSERT_GT(mark, 0);
  const int unrelated = board->open("/dev/sdb", O_RDONLY | O_CLOEXEC, 0);
  // The rest of the test means nothing unless the new descriptor really has the mark's number, so
  // this is asserted first.
  ASSERT_EQ(unrelated, mark) << "the lowest free number goes to the next open";
  EXPECT_EQ(kqHalGetDevState_sync(0x303, 3, nullptr), 0);
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(7), 1);
  // The link is 96 characters long, within the limits, but its "host" starts at 61 rather than 57,
  // so the disk rules reject it. The query still passes through entry 7 and must leave the number
  // there unclosed.
  EXPECT_EQ(kqHalGetDevState_sync(0x123, 0, nullptr), -1);  // a disk code of id 7: no disk to find
  EXPECT_EQ(board->path_of(unrelated), "/dev/sdb") << "the other open's descriptor is still open";
  board->close(unrelated);
}

// A handle busy with a transfer makes the query answer "present" at once
// only while the query keeps a descriptor of the device: without one there
// is nothing to say the device is still there, so it is looked for.
TEST_F(StateQuery, ABusyHandleAnswersOnlyBesideAKeptDescriptor) {
  sim::StorageDevice sata = sim::add_sata_disk(*board, lettered('a'));
  kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(g_hDevSlots[6].handle, h);
  // This is the difference from the busy fast path test, where a query had already stored a
  // descriptor before the handle became busy.
  ASSERT_LE(g_hDevProbeFd[6], 0) << "no descriptor kept yet";
  h->ioBusy = 1;
  sim::pull_out(*board, sata);
  char node[13] = "as it was";
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, node), -1) << "looked for, and not found";
  // The buffer was emptied, which shows that a scan ran; the fast path would have left the old
  // text.
  EXPECT_STREQ(node, "");
  // The flag was set by hand, so it is cleared by hand before the handle is closed.
  h->ioBusy = 0;
  kqHalSdmmcClose(&h);
}

// The caller's buffer holds 13 bytes: the longest node name, "/dev/mmcblkN",
// and its NUL. A longer text in the exported node-name table (an
// application may write it) is cut to fit.
TEST_F(StateQuery, TheNodeNameFillsAtMostThirteenBytes) {
  sim::add_sata_disk(*board, lettered('a'));
  ASSERT_EQ(kqHalGetDevState_sync(0x401, 0, nullptr), 0);  // keeps a descriptor
  // Twenty-one characters, more than the caller's buffer can take. The next query is answered
  // through the kept descriptor, so no scan rewrites this text first.
  snprintf(g_hDevNodeName[6], sizeof g_hDevNodeName[6], "%s", "/dev/a-name-of-twenty");
  char out[14];
  // One byte more than the query may use: twelve characters and the terminator fill positions 0 to
  // 12, and position 13 shows any overrun.
  memset(out, '#', sizeof out);
  EXPECT_EQ(kqHalGetDevState_sync(0x401, 0, out), 0);
  EXPECT_EQ(std::string(out), "/dev/a-name-");
  EXPECT_EQ(out[13], '#') << "nothing past the thirteenth byte";
}

TEST_F(StateQuery, CardsInTheOnChipSlot) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::optional<std::string>>> cards;  // index, link (nullopt: the usual)
    // Null means that no card should be found.
    const char* node;
  } cases[] = {
      {"card 1 alone, mmc at 29", {{1, sim::positioned_link_text(60, {{29, "mmc"}})}}, "/dev/mmcblk1"},
      {"card 0 as the controller shows it", {{0, std::nullopt}}, "/dev/mmcblk0"},
      {"71 characters", {{0, sim::positioned_link_text(71, {{20, "mmc_host"}})}}, "/dev/mmcblk0"},
      {"72 characters", {{0, sim::positioned_link_text(72, {{20, "mmc_host"}})}}, nullptr},
      {"another place, then card 8", {{0, sim::positioned_link_text(40, {})}, {8, std::nullopt}}, "/dev/mmcblk8"},
      {"18 characters", {{0, std::string(18, 'm')}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    RegistryGuard registry;
    // An absent card 0, or one whose link is rejected, must not end the scan, which goes on as far
    // as card 8.
    for (const auto& [index, link] : c.cards) {
      sim::MmcConfig mmc;
      mmc.index = index;
      mmc.link_text = link;
      sim::add_mmc_card(*fresh, mmc);
    }
    const size_t fds = fresh->open_descriptors();
    LogCapture log(core::kErr);
    char node[13];
    EXPECT_EQ(kqHalGetDevState_sync(0x301, 0, node), c.node ? 0 : -1);
    EXPECT_STREQ(node, c.node ? c.node : "");
    // As with card readers, the slot's descriptor is closed again and a positive number remains as
    // the mark.
    EXPECT_EQ(fresh->open_descriptors(), fds);
    if (c.node) {
      EXPECT_STREQ(g_hDevNodeName[0], c.node);
      EXPECT_GT(g_hDevProbeFd[0], 0);
    } else {
      // Nine nodes, 0 to 8, were tried. The failing links here have 18 or 72 characters, outside
      // the accepted lengths, so the diagnostic number is still 0xf.
      EXPECT_TRUE(log.contains("/dev/mmcblk8=>, sd[0xf]=(devid:0x301,port:0),i=9,ret=-1\n"));
    }
  }
  // A link of acceptable length that names another place shows the
  // character 20 from its end.
  sim::ScopedBoard fresh;
  RegistryGuard registry;
  sim::MmcConfig mmc;
  mmc.link_text = sim::positioned_link_text(40, {});
  sim::add_mmc_card(*fresh, mmc);
  LogCapture log(core::kErr);
  EXPECT_EQ(kqHalGetDevState_sync(0x301, 0, nullptr), -1);
  EXPECT_TRUE(log.contains(*mmc.link_text + "\n"));
  // The link is 40 characters of filler, so the character 20 from the end is 'x', and 0x78 - 0x30
  // = 0x48. The by-name check reports the same character without subtracting.
  EXPECT_TRUE(log.contains("sd[0x48]=(devid:0x301,port:0),i=9,ret=-1\n"));  // 'x' - '0'
}

// 99 is not a result the query gives in these tests, so a changed value proves that the callback
// ran.
int g_callback_result = 99;
int g_callback_second = 99;
// The callback receives no caller data, so it passes its arguments on through globals.
void remember(int result, int second) {
  g_callback_result = result;
  g_callback_second = second;
}

TEST_F(StateQuery, AsyncReportsThroughTheCallbackAndAlwaysReturnsZero) {
  EXPECT_EQ(kqHalGetDevState_async(0x401, 0, nullptr, &remember), 0);
  // Read straight after the call without waiting: the callback has already run by the time the
  // function returns.
  EXPECT_EQ(g_callback_result, -1);
  EXPECT_EQ(g_callback_second, 0);
  sim::add_sata_disk(*board, lettered('a'));
  char node[13];
  EXPECT_EQ(kqHalGetDevState_async(0x401, 0, node, &remember), 0);
  EXPECT_EQ(g_callback_result, 0);
  EXPECT_STREQ(node, "/dev/sda");
  // Port 7 is out of range and there is no callback, yet the return is still 0. The outcome can be
  // learned from the callback, not from the return value.
  EXPECT_EQ(kqHalGetDevState_async(0x401, 7, node, nullptr), 0);
}

}  // namespace
}  // namespace kqhal
