// A disk's time-outs and slowest-request record in its SCSI device
// directory: which node names and links lead to a disk, the getters' and
// setters' answers, and the decoding of the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/platform_files.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;
using Messages = std::vector<std::string>;

// Checks the calls that read and write a disk's time-outs and decode its slowest-request record.
// The fixture puts one SATA disk, /dev/sda, on a simulated board and gives it the attribute files.
// A call goes from the node name to the link under /sys/block, from there to the device directory,
// and then to one file in it. Tests break this path at one step at a time and check the answer,
// the log and that the outputs stay as they were.
class DiskTunables : public testing::Test {
 protected:
  DiskTunables() : sata(sim::add_sata_disk(*board)) {
    sim::DiskTunables t;
    // The two time-outs differ, so a getter that reads the other one's file is noticed.
    t.timeout = 30;
    t.cmd_timeout = 12;
    sim::add_disk_tunables(*board, sata, t);
  }
  std::string attr(const std::string& name) const { return board->read_file(sata.device_dir + "/" + name); }
  void set_record(uint64_t value) {
    board->write_file(sata.device_dir + "/max_request_io_cost_time", std::to_string(value) + "\n");
  }
  // A disk /dev/sdc whose /sys/block link reads `text`.
  void link_sdc(const std::string& text) { board->make_link("/sys/block/sdc", text); }

  // The board must be declared before the disk: members are initialized in declaration order, and
  // the disk's initializer already uses the board.
  sim::ScopedBoard board;
  sim::StorageDevice sata;
};

TEST_F(DiskTunables, GettersReadTheDisksAttributes) {
  // The cost field starts at bit 32, so this record means a cost of 16. It must not be zero,
  // because an empty record answers -3.
  set_record(16ull << 32);
  // Only the eighth character names the disk: "/dev/sda1" is disk a.
  for (const char* name : {"/dev/sda", "/dev/sda1"}) {
    int timeout = 0, init = 0, kind = 0, cost = 0, state = 0;
    EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, name, &timeout), 0) << name;
    // The first two arguments differ from the call above, yet the disk is still found by its node
    // name alone.
    EXPECT_EQ(KqHalSdmmcGetSdInitTimeOut(9, 9, name, &init), 0) << name;
    EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, name, &kind, &cost, &state), 0) << name;
    EXPECT_EQ(timeout, 30) << name;
    EXPECT_EQ(init, 12) << name;
    EXPECT_EQ(cost, 16) << name;
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(DiskTunables, SettersWriteValuesOfThreeAndMore) {
  LogCapture log(core::kDebug);
  EXPECT_EQ(KqHalSdmmcSetSdTimeOut(0, 0, "/dev/sda", 45), 0);
  EXPECT_EQ(KqHalSdmmcSetSdInitTimeOut(0, 0, "/dev/sda", 3), 0);
  // A setter writes 32 bytes, the text followed by zero bytes: "45\n" takes 3 and leaves 29, "3\n"
  // takes 2 and leaves 30.
  EXPECT_EQ(attr("timeout"), "45\n" + std::string(29, '\0'));
  EXPECT_EQ(attr("cmd_timeout"), "3\n" + std::string(30, '\0'));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(DiskTunables, NullResultsAndLowValuesAreRefusedFirst) {
  LogCapture log(core::kDebug);
  // The refusal codes differ between the calls: this getter answers -1 without a message, while
  // the other three calls here answer -2 and log one line each.
  EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, "/dev/sda", nullptr), -1);
  EXPECT_TRUE(log.lines().empty()) << "the time-out getter refuses silently";
  EXPECT_EQ(KqHalSdmmcGetSdInitTimeOut(0, 0, "/dev/sda", nullptr), -2);
  EXPECT_EQ(KqHalSdmmcSetSdTimeOut(0, 0, "/dev/sda", 2), -2);
  EXPECT_EQ(KqHalSdmmcSetSdInitTimeOut(0, 0, "/dev/sda", -100), -2);
  EXPECT_EQ(messages(log), Messages(3, "param is error\n"));
  EXPECT_EQ(board->count("/sys/block/sda", "readlink"), 0) << "sysfs is not touched";
  EXPECT_EQ(attr("timeout"), "30\n");
}

TEST_F(DiskTunables, OnlyDiskNodesWithALongLinkHaveADirectory) {
  sim::add_usb_disk_behind_hub(*board, 2);  // /dev/sdb: a real disk, without the tunables
  // A link of 60 characters is one too short; the test after this one shows that 61 are enough.
  link_sdc(sim::positioned_link_text(60, {}, "/block/sdc"));
  board->make_link("/sys/block/sdd", sim::positioned_link_text(100, {}, "/sdd"));         // no "block"
  board->make_link("/sys/block/sde", sim::positioned_link_text(140, {}, "/block/sde"));   // cut before "block"
  const char* no_disk[] = {nullptr, "", "/dev/s", "/dev/sd", "/dev/sd1", "/dev/mmcblk0", "/dev/sdA",
                           "/dev/sdz", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/hda"};
  for (const char* name : no_disk) {
    LogCapture log(core::kDebug);
    // All outputs start at 77, so the sum of 4 * 77 = 308 below holds only if the refused calls
    // left them alone.
    int value = 77, kind = 77, cost = 77, state = 77;
    EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, name, &value), -1) << (name ? name : "null");
    EXPECT_EQ(KqHalSdmmcGetSdInitTimeOut(0, 0, name, &value), -1) << (name ? name : "null");
    // The value 3 is the lowest the setters accept, so the -1 comes from the disk lookup; a
    // refused value would give -2.
    EXPECT_EQ(KqHalSdmmcSetSdTimeOut(0, 0, name, 3), -1) << (name ? name : "null");
    EXPECT_EQ(KqHalSdmmcSetSdInitTimeOut(0, 0, name, 3), -1) << (name ? name : "null");
    EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, name, &kind, &cost, &state), -1) << (name ? name : "null");
    EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, name, nullptr, nullptr, nullptr), -1) << "the disk is checked first";
    EXPECT_EQ(value + kind + cost + state, 4 * 77);
    EXPECT_TRUE(log.lines().empty()) << (name ? name : "null");
  }
  // Names shorter than a disk name are refused before their eighth character is read.
  EXPECT_EQ(board->count("/sys/block/sd", "readlink"), 0);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(DiskTunables, ALinkOf61CharactersLeadsToItsDirectory) {
  const std::string text = sim::positioned_link_text(61, {}, "/block/sdc");
  link_sdc(text);
  // Dropping the first two characters and the 9 of "block/sdc" leaves 50 of the 61. The slash at
  // the end stays, so file names can be appended directly.
  const std::string dir = "/sys" + text.substr(2, text.size() - 2 - 9);  // without "block/sdc"
  board->write_file(dir + "timeout", "8\n");
  int value = 0;
  EXPECT_EQ(KqHalSdmmcGetSdTimeOut(0, 0, "/dev/sdc", &value), 0);
  EXPECT_EQ(value, 8);
  LogCapture log(core::kErr);
  // Only the timeout file exists in this directory. Getter and setter log the same line for the
  // absent one, but the setter still answers 0, so its 0 does not prove that a value was stored.
  EXPECT_EQ(KqHalSdmmcGetSdInitTimeOut(0, 0, "/dev/sdc", &value), -1);
  EXPECT_EQ(KqHalSdmmcSetSdInitTimeOut(0, 0, "/dev/sdc", 5), 0) << "the writer answers 0 for a missing file";
  EXPECT_EQ(messages(log), Messages(2, dir + "cmd_timeout not exsit\n"));
}

TEST_F(DiskTunables, SlowestRequestRecordDecodes) {
  // Bits 32 to 47 hold the cost, 16 to 23 the operation and 0 to 7 the status. In the first record
  // the cost is 16, operation 0x2A gives kind 3 and status 0x0F gives state 2. Status 0 gives
  // state 0, and the other values tried, 0x01 and 0x80, give 1. If all three fields are zero the
  // answer is -3 and no output is written.
  struct Case {
    uint64_t record;
    int result, kind, cost, state;
  } cases[] = {
      {(16ull << 32) | (0x2Aull << 16) | 0x0F, 0, 3, 16, 2},
      {(5ull << 32) | (0x12ull << 16) | 0x00, 0, 99, 5, 0},  // unknown operation: kind unchanged
      {(0x28ull << 16) | 0x01, 0, 2, 0, 1},
      {(0xFFFFull << 32) | (0x1Bull << 16) | 0x80, 0, 5, 65535, 1},
      {0x0F, 0, 99, 0, 2},
      {0, -3, 99, 99, 99},
      // Bits outside the three fields are not part of the record.
      {(1ull << 48) | (0xCDull << 24) | (0xABull << 8), -3, 99, 99, 99},
  };
  for (const auto& c : cases) {
    set_record(c.record);
    int kind = 99, cost = 99, state = 99;
    EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sda", &kind, &cost, &state), c.result) << std::hex << c.record;
    EXPECT_EQ(kind, c.kind) << std::hex << c.record;
    EXPECT_EQ(cost, c.cost) << std::hex << c.record;
    EXPECT_EQ(state, c.state) << std::hex << c.record;
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(DiskTunables, MetricsRefuseNullOutputsAndPassReadFailuresOn) {
  // A valid record is in place, so each -2 below comes from the one null output and not from the
  // data.
  set_record((16ull << 32) | (0x2Aull << 16) | 0x0F);
  int kind = 0, cost = 0, state = 0;
  LogCapture log(core::kDebug);
  EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sda", nullptr, &cost, &state), -2);
  EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sda", &kind, nullptr, &state), -2);
  EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sda", &kind, &cost, nullptr), -2);
  EXPECT_EQ(messages(log), Messages(3, "param is error\n"));
  // Clearing the capture limits the final check to the call on the removed file; the three lines
  // above would otherwise fail it.
  log.clear();
  board->remove(sata.device_dir + "/max_request_io_cost_time");
  EXPECT_EQ(KqHalSdmmcGetOptMetrics(0, 0, "/dev/sda", &kind, &cost, &state), -1);
  EXPECT_TRUE(log.lines().empty()) << "the 64-bit reader is silent about a missing file";
}

}  // namespace
}  // namespace kqhal
