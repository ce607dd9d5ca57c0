// SG_IO on a simulated disk: TEST UNIT READY replies in every sense format,
// the reply fields as the kernel fills them, request validation, and ATA
// PASS-THROUGH IDENTIFY DEVICE with its byte-swapped strings.
#include "sim/storage/scsi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"

namespace kqhal::sim {
namespace {

// Sends SG_IO requests through the board's ioctl to a simulated disk and checks the reply header,
// the sense bytes and the data that come back. Each test first sets up the disk's reply through
// disk->scsi(), then calls send() directly or through test_unit_ready() or identify(), and reads
// the outcome from the fixture's h and sense. Both are refilled on every send, so a check belongs
// before the next request. Buffers are prefilled with marker bytes, which shows where the
// simulator stopped writing. Byte 9 of this command holds the ATA command, and one test swaps it
// to get a command the drive lacks.
const std::array<uint8_t, 12> kIdentifyCdb = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};

class ScsiTest : public ::testing::Test {
 protected:
  // The disk has 2048 sectors of 512 bytes; the capacity checks on the IDENTIFY words rely on that
  // count.
  void SetUp() override {
    disk = add_block_disk(board, "/dev/sda", 512, 2048);
    fd = board.open("/dev/sda", O_RDWR | O_DIRECT, 0);
    ASSERT_GE(fd, 0);
  }
  // One SG_IO request; the header keeps the reply.
  int send(const uint8_t* cdb, uint8_t cdb_len, int direction, void* data, unsigned len, uint8_t mx_sb_len = 96) {
    // Clearing the header drops the previous reply, so a field the simulator fails to set cannot
    // pass on an old value.
    h = sg_io_hdr{};
    // 0xEE marks sense bytes that were not written. Zero would not do, since zeros occur in real
    // sense data.
    sense.fill(0xEE);
    h.interface_id = 'S';
    h.dxfer_direction = direction;
    h.cmd_len = cdb_len;
    h.cmdp = const_cast<uint8_t*>(cdb);
    h.dxferp = data;
    h.dxfer_len = len;
    h.sbp = sense.data();
    h.mx_sb_len = mx_sb_len;
    h.timeout = 1000;
    return board.ioctl(fd, SG_IO, &h);
  }
  // Six zero bytes make the whole command, as operation code 0 is TEST UNIT READY.
  int test_unit_ready(uint8_t mx_sb_len = 96) {
    static const uint8_t tur[6] = {};
    return send(tur, 6, SG_DXFER_NONE, nullptr, 0, mx_sb_len);
  }
  int identify(uint8_t* data, unsigned len) { return send(kIdentifyCdb.data(), 12, SG_DXFER_FROM_DEV, data, len); }

  Board board;
  std::shared_ptr<BlockDisk> disk;
  int fd = -1;
  // Still points at sense and at the caller's data after send() returns, so a test may alter a
  // field and submit it again while that data lives.
  sg_io_hdr h{};
  std::array<uint8_t, 96> sense{};
};

TEST_F(ScsiTest, TestUnitReadyRepliesAsConfigured) {
  struct Case {
    const char* what;
    ScsiReply reply;
    uint8_t mx_sb_len;
    uint8_t status, masked, sb_len;
    uint16_t host, driver;
    int key_byte;  // where the key stands in the sense data, -1 none
    uint8_t key;
  };
  // The masked status is the status shifted right by one, so 2 becomes 1. The sense length is the
  // smaller of the data's size and mx_sb_len: 18 bytes into a 4-byte buffer give 4. Driver status
  // 8 accompanies each check condition, even where no sense buffer takes the bytes. The key stands
  // in byte 2 for response codes 0x70 and 0x71, and in byte 1 for 0x72 and 0x73.
  const Case cases[] = {
      {"good", ScsiReply::good(), 96, 0, 0, 0, 0, 0, -1, 0},
      {"fixed current", ScsiReply::check_condition(Sense::medium_not_present()), 96, 2, 1, 18, 0, 8, 2, 2},
      {"fixed deferred", ScsiReply::check_condition({0x71, 3, 0x11, 0}), 96, 2, 1, 18, 0, 8, 2, 3},
      {"fixed no sense", ScsiReply::check_condition(Sense::fixed(0)), 96, 2, 1, 18, 0, 8, 2, 0},
      {"descriptor current", ScsiReply::check_condition(Sense::descriptor(2, 0x04, 0x01)), 96, 2, 1, 8, 0, 8, 1, 2},
      {"descriptor deferred", ScsiReply::check_condition({0x73, 6, 0x28, 0}), 96, 2, 1, 8, 0, 8, 1, 6},
      {"sense cut to the buffer", ScsiReply::check_condition(Sense::fixed(6, 0x29)), 4, 2, 1, 4, 0, 8, 2, 6},
      {"no sense buffer", ScsiReply::check_condition(Sense::fixed(6, 0x29)), 0, 2, 1, 0, 0, 8, -1, 0},
      {"transport error", ScsiReply::transport_error(0x01), 96, 0, 0, 0, 1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk->scsi().set_test_unit_ready(c.reply);
    ASSERT_EQ(test_unit_ready(c.mx_sb_len), 0);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.masked_status, c.masked);
    EXPECT_EQ(h.masked_status & 0x01, c.status == kScsiStatusCheckCondition ? 1 : 0) << "CHECK_CONDITION bit";
    EXPECT_EQ(h.sb_len_wr, c.sb_len);
    EXPECT_EQ(h.host_status, c.host);
    EXPECT_EQ(h.driver_status, c.driver);
    EXPECT_EQ(h.resid, 0);
    // A transport error sets the flag through the host status alone, its SCSI status being 0.
    EXPECT_EQ(h.info & SG_INFO_CHECK, (c.status || c.host) ? 1u : 0u);
    if (c.key_byte >= 0) {
      EXPECT_EQ(sense[0], c.reply.sense[0]);
      EXPECT_EQ(sense[c.key_byte] & 0x0F, c.key);
    }
    // The largest sb_len in the table is 18, so this index stays inside the 96-byte array. With
    // length 0 it looks at sense[0].
    EXPECT_EQ(sense[c.sb_len], 0xEE) << "nothing written past sb_len_wr";
  }
  // One command per row, the transport error included; adding a row changes this count.
  EXPECT_EQ(disk->scsi().commands(kOpTestUnitReady), 9);
}

TEST_F(ScsiTest, AUnitAttentionIsReportedOnceThenCleared) {
  disk->scsi().post_unit_attention();
  // INQUIRY neither reports nor clears it (here: refused as unknown).
  static const uint8_t inquiry[6] = {kOpInquiry, 0, 0, 0, 96, 0};
  uint8_t data[96];
  // The ioctl itself succeeds although the device refuses the command; the refusal shows only in
  // the status and sense data.
  ASSERT_EQ(send(inquiry, 6, SG_DXFER_FROM_DEV, data, sizeof data), 0);
  EXPECT_EQ(sense[12], 0x20) << "invalid operation code";
  EXPECT_TRUE(disk->scsi().unit_attention_pending());

  ASSERT_EQ(test_unit_ready(), 0);
  // CHECK_CONDITION from the system header is the masked value 1, to be compared with
  // masked_status and not with status, where the same condition is 2.
  EXPECT_EQ(h.masked_status, CHECK_CONDITION);
  EXPECT_EQ(sense[2] & 0x0F, kSenseUnitAttention);
  EXPECT_EQ(sense[12], 0x29);
  EXPECT_FALSE(disk->scsi().unit_attention_pending());
  // The first TEST UNIT READY used up the attention, so this second one gets the ordinary good
  // reply with no sense bytes.
  ASSERT_EQ(test_unit_ready(), 0);
  EXPECT_EQ(h.status, kScsiStatusGood);
  EXPECT_EQ(h.sb_len_wr, 0);
}

TEST_F(ScsiTest, ResidIsWhatTheTransportReports) {
  std::array<uint8_t, 512> data{};
  disk->scsi().refuse_ata_pass_through();
  ASSERT_EQ(identify(data.data(), 512), 0);
  EXPECT_EQ(h.resid, 512) << "by default: the bytes not moved";
  ScsiReply refusal = ScsiReply::check_condition(Sense::invalid_opcode());
  // Setting resid replaces the residue otherwise worked out from the transfer: 512 bytes asked and
  // 0 moved would give 512.
  refusal.resid = 0;  // a host adapter that reports no residue for a failed command
  disk->scsi().refuse_ata_pass_through(refusal);
  ASSERT_EQ(identify(data.data(), 512), 0);
  EXPECT_EQ(h.resid, 0);
  EXPECT_EQ(h.masked_status, CHECK_CONDITION);
}

// Fixed sense keeps the key in byte 2 and the additional codes in bytes 12 and 13. Byte 7 counts
// the bytes after it: 18 - 8 = 10. Descriptor sense packs key and codes into bytes 1 to 3 of 8.
TEST_F(ScsiTest, SenseDataLayouts) {
  const std::vector<uint8_t> fixed = Sense::fixed(0x3, 0x11, 0x04).bytes();
  ASSERT_EQ(fixed.size(), 18u);
  EXPECT_EQ(fixed[0], 0x70);
  EXPECT_EQ(fixed[2], 0x3);
  EXPECT_EQ(fixed[7], 10);
  EXPECT_EQ(fixed[12], 0x11);
  EXPECT_EQ(fixed[13], 0x04);
  const std::vector<uint8_t> descriptor = Sense::descriptor(0x2, 0x3A, 0x01).bytes();
  EXPECT_EQ(descriptor, (std::vector<uint8_t>{0x72, 0x2, 0x3A, 0x01, 0, 0, 0, 0}));
}

TEST_F(ScsiTest, FailingRequestsLeaveTheHeaderAlone) {
  disk->scsi().set_test_unit_ready(ScsiReply::ioctl_failure(EIO));
  EXPECT_EQ(test_unit_ready(), -1);
  EXPECT_EQ(errno, EIO);
  disk->scsi().set_test_unit_ready(ScsiReply::good());
  disk->fail_request(SG_IO, ENODEV);
  EXPECT_EQ(test_unit_ready(), -1);
  EXPECT_EQ(errno, ENODEV);
  // Error 0 lifts the injected failure; otherwise the loop below would keep getting ENODEV.
  disk->fail_request(SG_IO, 0);

  // Malformed requests the kernel refuses before the device sees them.
  static const uint8_t tur[6] = {};
  uint8_t data[96];
  struct Case {
    const char* what;
    int interface_id, direction;
    uint8_t cmd_len;
    const uint8_t* cdb;
    unsigned len;
    int err;
  };
  const Case cases[] = {
      {"interface id", 'Q', SG_DXFER_NONE, 6, tur, 0, EINVAL},
      {"data length without direction", 'S', SG_DXFER_NONE, 6, tur, 96, EINVAL},
      {"no command", 'S', SG_DXFER_NONE, 6, nullptr, 0, EFAULT},
      {"command too long", 'S', SG_DXFER_NONE, 17, tur, 0, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fills the header, and its result is ignored. The faulty fields go in afterwards, because
    // send() would overwrite them, and the 0x55 marker likewise.
    send(tur, 6, c.direction, data, c.len);
    h.interface_id = c.interface_id;
    h.cmd_len = c.cmd_len;
    h.cmdp = const_cast<uint8_t*>(c.cdb);
    h.status = 0x55;
    EXPECT_EQ(board.ioctl(fd, SG_IO, &h), -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(h.status, 0x55);
  }
  // The preparing sends add three, as the row with a length but no direction is already refused
  // there. The two injected failures at the top add one between them.
  EXPECT_EQ(disk->scsi().commands(kOpTestUnitReady), 4) << "only the well-formed requests reached the device";
}

TEST_F(ScsiTest, IdentifyDeviceReturnsAtaStringsAndCapacity) {
  disk->scsi().identity().serial = "  WD-WX12A3456  ";
  disk->scsi().identity().model = "WDC WD10SPZX-00Z10T0";
  disk->scsi().identity().rotation_rate = 1;
  std::array<uint8_t, 512> data{};
  ASSERT_EQ(identify(data.data(), 512), 0);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.driver_status, 0);
  EXPECT_EQ(h.resid, 0);
  EXPECT_EQ(h.sb_len_wr, 0);

  // Words 10-19: each byte pair swapped, padded with spaces to 20.
  std::string serial(reinterpret_cast<const char*>(&data[20]), 20);
  // The 16-character serial keeps its leading blanks and gains four at the end. Swapping turns
  // "WD" into "DW" and "-W" stays split over two pairs, giving "DWW-".
  EXPECT_EQ(serial, "  DWW-1XA24365      ");
  for (size_t i = 0; i < 20; i += 2) std::swap(serial[i], serial[i + 1]);
  EXPECT_EQ(serial, "  WD-WX12A3456      ");
  std::string model(reinterpret_cast<const char*>(&data[54]), 40);
  for (size_t i = 0; i < 40; i += 2) std::swap(model[i], model[i + 1]);
  EXPECT_EQ(model, "WDC WD10SPZX-00Z10T0                    ");

  // ATA words are little-endian: word w has its low byte at 2w and its high byte at 2w + 1.
  auto word = [&](unsigned w) { return static_cast<unsigned>(data[2 * w] | data[2 * w + 1] << 8); };
  EXPECT_EQ(word(100) | word(101) << 16, 2048u);
  EXPECT_EQ(word(60), 2048u);
  EXPECT_EQ(word(217), 1u);
  EXPECT_EQ(data[510], 0xA5);
  // The last byte is chosen so that all 512 bytes, the 0xA5 before it included, add up to a
  // multiple of 256.
  EXPECT_EQ(std::accumulate(data.begin(), data.end(), 0u) % 256, 0u) << "integrity checksum";
  EXPECT_EQ(disk->scsi().identify_requests(), 1);
}

TEST_F(ScsiTest, IdentifyOnAFourKibibyteSectorDiskAndIntoALargerBuffer) {
  Board fresh;
  auto big = add_block_disk(fresh, "/dev/sdc", 4096, 1000);
  int big_fd = fresh.open("/dev/sdc", O_RDWR, 0);
  std::vector<uint8_t> data(1024, 0x99);
  sg_io_hdr hdr{};
  hdr.interface_id = 'S';
  hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  hdr.cmd_len = 12;
  hdr.cmdp = const_cast<uint8_t*>(kIdentifyCdb.data());
  hdr.dxferp = data.data();
  // Asks for twice what IDENTIFY returns, so 1024 - 512 = 512 bytes remain as residue.
  hdr.dxfer_len = 1024;
  ASSERT_EQ(fresh.ioctl(big_fd, SG_IO, &hdr), 0);
  EXPECT_EQ(hdr.resid, 512);
  EXPECT_EQ(data[512], 0x99) << "only 512 bytes arrive";
  auto word = [&](unsigned w) { return static_cast<unsigned>(data[2 * w] | data[2 * w + 1] << 8); };
  EXPECT_EQ(word(106) & 0x1000, 0x1000u);
  // The size counts 16-bit words, low half first: 4096 bytes / 2 = 2048. Bit 12 of word 106
  // announces that these two words are valid.
  EXPECT_EQ(word(117) | word(118) << 16, 2048u) << "logical sector size in words";
}

TEST_F(ScsiTest, RefusedCommandsMoveNoData) {
  struct Case {
    const char* what;
    std::vector<uint8_t> cdb;
    bool card_reader;
    uint8_t key, asc;
  };
  std::vector<uint8_t> not_identify(kIdentifyCdb.begin(), kIdentifyCdb.end());
  not_identify[9] = 0xB0;  // SMART
  const Case cases[] = {
      {"card reader refuses ATA pass-through", {kIdentifyCdb.begin(), kIdentifyCdb.end()}, true, 5, 0x20},
      {"unknown operation code", {0x12, 0, 0, 0, 96, 0}, false, 5, 0x20},
      {"ATA command the drive lacks", not_identify, false, 0xB, 0},
      {"ATA pass-through too short", {kIdentifyCdb.begin(), kIdentifyCdb.begin() + 10}, false, 5, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one disk, so each sets the mode anew; without the else branch the card
    // reader's refusal would carry over.
    if (c.card_reader) disk->scsi().refuse_ata_pass_through();
    else disk->scsi().accept_ata_pass_through();
    std::array<uint8_t, 512> data;
    data.fill(0x77);
    ASSERT_EQ(send(c.cdb.data(), static_cast<uint8_t>(c.cdb.size()), SG_DXFER_FROM_DEV, data.data(), 512), 0);
    EXPECT_EQ(h.masked_status, CHECK_CONDITION);
    EXPECT_EQ(h.driver_status, kDriverSense);
    EXPECT_EQ(h.resid, 512);
    EXPECT_EQ(sense[2], c.key);
    EXPECT_EQ(sense[12], c.asc);
    EXPECT_EQ(data[0], 0x77);
  }
  // Refused commands are not counted as IDENTIFY requests, even when the command bytes were a
  // complete IDENTIFY.
  EXPECT_EQ(disk->scsi().identify_requests(), 0);
}

}  // namespace
}  // namespace kqhal::sim
