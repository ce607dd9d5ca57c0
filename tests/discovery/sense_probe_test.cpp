// The presence probe: the TEST UNIT READY request it sends, how it reads
// the sense key in fixed and descriptor format, and the probe of the
// descriptor kept for a device id (never of a card mark).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "discovery/registry.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "sim/storage/scsi.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using sim::ScsiReply;
using sim::Sense;
using test::LogCapture;

// The tests give a simulated disk a scripted reply to TEST UNIT READY, run the probe against it,
// and check the result, the log text and how many commands reached the disk. GetSenseKey is first
// called directly on an open descriptor. The KeptDescriptor tests then go through
// kqHalGetDevStateAfterMyOpen, which takes a device id and finds the descriptor in g_hDevProbeFd.
// It answers 0 when the disk replied well, -1 when the probe failed and 1 when there was nothing
// to probe. That table outlives a single test, so the fixture empties it first and restores it
// afterwards.
TEST(SenseProbe, SenseKeyInEitherFormat) {
  // The expected key comes from byte 2 for response codes 0x70 and 0x71 and from byte 1 for 0x72
  // and 0x73, with the top bit of byte 0 ignored. So {0xF2, 0x00, 0x05} gives key 0 and passes;
  // read as fixed format it would give 5 and fail. Key 0 maps to 0, the other keys here to -1.
  struct Case {
    const char* what;
    ScsiReply reply;
    int result;
    const char* line;  // the "fd=..,sense_key" line from "sense_key"
  } cases[] = {
      {"good, no sense data", ScsiReply::good(), 0, "sense_key:0x0,[0x0,0x0,0x0]\n"},
      {"fixed, no sense", ScsiReply::check_condition(Sense::fixed(0x0, 0x3A)), 0, "sense_key:0x0,[0x70,0x0,0x0]\n"},
      {"fixed, not ready", ScsiReply::check_condition(Sense::medium_not_present()), -1,
       "sense_key:0x2,[0x70,0x0,0x2]\n"},
      {"fixed deferred, unit attention", ScsiReply::check_condition(Sense{0x71, 0x6, 0, 0}), -1,
       "sense_key:0x6,[0x71,0x0,0x6]\n"},
      {"fixed with the valid bit", ScsiReply::check_condition_raw({0xF0, 0x00, 0x03}), -1,
       "sense_key:0x3,[0xf0,0x0,0x3]\n"},
      {"fixed, key 0, byte 1 set", ScsiReply::check_condition_raw({0x70, 0x05, 0x00}), 0,
       "sense_key:0x0,[0x70,0x5,0x0]\n"},
      {"descriptor, not ready", ScsiReply::check_condition(Sense::descriptor(0x2, 0x04)), -1,
       "sense_key:0x2,[0x72,0x2,0x4]\n"},
      {"descriptor, no sense, ASC in byte 2", ScsiReply::check_condition(Sense::descriptor(0x0, 0x3A)), 0,
       "sense_key:0x0,[0x72,0x0,0x3a]\n"},
      {"descriptor deferred", ScsiReply::check_condition(Sense{0x73, 0xB, 0, 0}), -1, "sense_key:0xb,[0x73,0xb,0x0]\n"},
      {"descriptor with the valid bit", ScsiReply::check_condition_raw({0xF2, 0x00, 0x05}), 0,
       "sense_key:0x0,[0xf2,0x0,0x5]\n"},
      // Only the sense data decides: a transport error without it passes.
      {"host adapter error", ScsiReply::transport_error(0x01), 0, "sense_key:0x0,[0x0,0x0,0x0]\n"},
  };
  for (const auto& c : cases) {
    // A fresh board per row keeps the command count below at one row's worth.
    sim::ScopedBoard board;
    auto disk = sim::add_block_disk(*board, "/dev/sdb", 512, 64);
    disk->scsi().set_test_unit_ready(c.reply);
    const int fd = board->open("/dev/sdb", O_RDWR | O_CLOEXEC, 0);
    LogCapture log(core::kNorm);
    EXPECT_EQ(GetSenseKey(fd), c.result) << c.what;
    // ASSERT rather than EXPECT, because the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u) << c.what;
    EXPECT_NE(log.lines()[0].find("fd=" + std::to_string(fd) + "," + c.line), std::string::npos)
        << c.what << ": " << log.lines()[0];
    // One command even after a unit attention or a transport error: the probe does not retry.
    EXPECT_EQ(disk->scsi().commands(sim::kOpTestUnitReady), 1) << c.what;
    board->close(fd);
  }
}

TEST(SenseProbe, FailedRequestIsAnError) {
  sim::ScopedBoard board;
  auto disk = sim::add_block_disk(*board, "/dev/sdb", 512, 64);
  // Here the ioctl call itself fails, so there is no reply to judge and the result is -1. This
  // differs from the host adapter error above, where the ioctl succeeds without sense data and the
  // probe passes.
  disk->scsi().set_test_unit_ready(ScsiReply::ioctl_failure(EIO));
  const int fd = board->open("/dev/sdb", O_RDWR | O_CLOEXEC, 0);
  LogCapture log(core::kDebug);
  EXPECT_EQ(GetSenseKey(fd), -1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("ERR") && log.contains("sg_simple0: Inquiry SG_IO ioctl error fd:" + std::to_string(fd) + "\n"));
  board->close(fd);
}

// A node that records the SG_IO request it receives.
struct RecordingNode : sim::DeviceNode {
  struct Open : sim::OpenDevice {
    explicit Open(RecordingNode& n) : node(n) {}
    int ioctl(unsigned long request, void* arg) override {
      if (request != SG_IO) return sim::fail(ENOTTY);
      // This copies the header but not what it points to. The buffers belong to the caller and may
      // be gone once ioctl returns, so the test later compares these pointers with null and does
      // not follow them.
      node.request = *static_cast<sg_io_hdr*>(arg);
      // The command bytes have to be copied during the call, while cmdp is still valid.
      node.cdb.assign(node.request.cmdp, node.request.cmdp + node.request.cmd_len);
      // Success is reported without writing any sense data, so the 0 the test expects depends on
      // the caller's sense buffer already reading as key 0.
      return 0;
    }
    RecordingNode& node;
  };
  std::unique_ptr<sim::OpenDevice> open(int) override { return std::make_unique<Open>(*this); }
  sg_io_hdr request{};
  std::vector<uint8_t> cdb;
};

TEST(SenseProbe, SendsTestUnitReadyWithoutDataTransfer) {
  sim::ScopedBoard board;
  auto node = std::make_shared<RecordingNode>();
  board->add_node("/dev/sdb", node);
  const int fd = board->open("/dev/sdb", O_RDWR | O_CLOEXEC, 0);
  EXPECT_EQ(GetSenseKey(fd), 0);
  const sg_io_hdr& r = node->request;
  EXPECT_EQ(r.interface_id, 'S');
  EXPECT_EQ(r.dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(r.cmd_len, 6);
  // TEST UNIT READY has operation code 0, so its six-byte command block is all zeros.
  EXPECT_EQ(node->cdb, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(r.mx_sb_len, 96);
  EXPECT_EQ(r.dxfer_len, 0u);
  EXPECT_NE(r.dxferp, nullptr);
  EXPECT_NE(r.sbp, nullptr);
  // The sg timeout is in milliseconds, so the probe may take up to one second.
  EXPECT_EQ(r.timeout, 1000u);
  EXPECT_EQ(r.iovec_count, 0);
  EXPECT_EQ(r.flags, 0u);
  board->close(fd);
}

// The probe of kept descriptors. Each test leaves the entries as it found
// them.
class KeptDescriptor : public ::testing::Test {
 protected:
  // The number in an entry does not tell a live descriptor from a card mark, so both facts are
  // saved before the entry is dropped.
  KeptDescriptor() {
    for (int id = 0; id < kDeviceIdCount; ++id) {
      saved_[id] = g_hDevProbeFd[id];
      saved_mark_[id] = discovery::probe_entry_is_card_mark(id);
      discovery::drop_probe_entry(id);
    }
    disk = sim::add_block_disk(*board, "/dev/sdb", 512, 64);
  }
  ~KeptDescriptor() override {
    for (int id = 0; id < kDeviceIdCount; ++id) {
      // Each entry goes back through the call matching its kind; a mark restored as a descriptor
      // could later be probed and closed.
      if (saved_mark_[id]) {
        discovery::mark_card_found(id, saved_[id]);
      } else {
        discovery::keep_probe_descriptor(id, saved_[id]);
      }
    }
  }
  int open_disk() { return board->open("/dev/sdb", O_RDWR | O_DIRECT | O_CLOEXEC, 0); }
  long probes() const { return disk->scsi().commands(sim::kOpTestUnitReady); }

  sim::ScopedBoard board;
  std::shared_ptr<sim::BlockDisk> disk;
  int32_t saved_[kDeviceIdCount];
  bool saved_mark_[kDeviceIdCount];
};

TEST_F(KeptDescriptor, NoDescriptorKept) {
  // Entry 3 was emptied by the fixture. The other ids, among them -1, which cannot index the
  // table, must get the same answer and be logged with descriptor -1.
  for (int id : {3, -1, 8, 1000}) {
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevStateAfterMyOpen(id), 1) << id;
    const std::string n = std::to_string(id);
    EXPECT_TRUE(log.contains("the file fd[" + n + "]=-1 is not exist\n")) << id;
    EXPECT_TRUE(log.contains("fd[" + n + "]=-1,ret=1\n")) << id;
  }
  EXPECT_EQ(probes(), 0);
}

TEST_F(KeptDescriptor, DescriptorThatAnswersStaysKept) {
  const int fd = open_disk();
  discovery::keep_probe_descriptor(6, fd);
  LogCapture log(core::kCheck);
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(6), 0);
  EXPECT_EQ(g_hDevProbeFd[6], fd);
  EXPECT_EQ(probes(), 1);
  // The descriptor was neither closed nor joined by a second one.
  EXPECT_EQ(board->open_descriptors(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("fd[6]=" + std::to_string(fd) + ",ret=0\n"));
  board->close(fd);
}

TEST_F(KeptDescriptor, FailedProbeClosesAndForgetsTheDescriptor) {
  const int fd = open_disk();
  discovery::keep_probe_descriptor(2, fd);
  disk->scsi().set_test_unit_ready(ScsiReply::check_condition(Sense::medium_not_present()));
  LogCapture log(core::kCheck);
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(2), -1);
  EXPECT_EQ(g_hDevProbeFd[2], -1);
  // The failed probe closed the descriptor itself, so this test must not close it again.
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_TRUE(log.contains("check fd[2]=" + std::to_string(fd) + " is fail\n"));
  // The closing line already shows -1 because the entry is cleared before it is written; the line
  // before it still carries the old number.
  EXPECT_TRUE(log.contains("fd[2]=-1,ret=-1\n"));
  // Forgotten: the next call finds no descriptor and sends nothing.
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(2), 1);
  // Still one command after two calls.
  EXPECT_EQ(probes(), 1);
}

TEST_F(KeptDescriptor, PulledDiskFailsTheProbe) {
  const int fd = open_disk();
  discovery::keep_probe_descriptor(4, fd);
  disk->unplug();
  // Removing the name does not take away the descriptor opened earlier, so the probe still has
  // something to send to and must fail through it.
  board->remove_node("/dev/sdb");
  LogCapture log(core::kCheck);
  EXPECT_EQ(kqHalGetDevStateAfterMyOpen(4), -1);
  EXPECT_EQ(g_hDevProbeFd[4], -1);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

// A card entry holds the number of a descriptor closed after the card scan;
// the process may have reused that number for another open file since, here
// the disk. The probe must leave it alone.
TEST_F(KeptDescriptor, CardMarkIsNeverProbedOrClosed) {
  const int reused = open_disk();
  struct Case {
    // Ids 0 and 1 are left alone even when the number is written straight into the table, with no
    // mark.
    int id;
    bool via_mark;  // written as a card mark (id 7 is shared with disk codes)
  } cases[] = {{0, false}, {1, false}, {0, true}, {7, true}};
  for (const auto& c : cases) {
    if (c.via_mark) {
      discovery::mark_card_found(c.id, reused);
    } else {
      g_hDevProbeFd[c.id] = reused;
    }
    LogCapture log(core::kDebug);
    EXPECT_EQ(kqHalGetDevStateAfterMyOpen(c.id), 1) << c.id;
    // The number stays in the entry and is logged although the answer is 1, unlike an empty entry,
    // which shows -1.
    EXPECT_EQ(g_hDevProbeFd[c.id], reused) << c.id;
    EXPECT_TRUE(log.contains("fd[" + std::to_string(c.id) + "]=" + std::to_string(reused) + ",ret=1\n"));
    // Dropping the entry keeps one row's mark from reaching the next. It must not close the
    // number, since the disk's descriptor is still counted as open at the end.
    discovery::drop_probe_entry(c.id);
  }
  EXPECT_EQ(probes(), 0);
  EXPECT_EQ(board->open_descriptors(), 1u);
  board->close(reused);
}

}  // namespace
}  // namespace kqhal
