// The ATA serial number read and the two ATA string routines it uses.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "storage/identify.h"
#include "core/log.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// ATA strings keep the first character of each pair in the high byte of a 16-bit word, so the
// pairs must be exchanged to be read in order. The swap works in place: "abcd" becomes "badc",
// while "abc" becomes "ba" because its last character has no partner.
TEST(Byteswap, PutsBytePairsInOrderAndDropsAnUnpairedLastCharacter) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {{"abcd", "badc"}, {"abc", "ba"}, {"a", ""}, {"", ""}, {"12345678901234567890", "21436587092143658709"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The text, its terminator, then bytes the string does not own.
    char buf[32];
    memset(buf, '#', sizeof buf);
    size_t len = strlen(c.in);
    // The copy includes the terminator, so every "#" that follows lies outside the string and must
    // survive the swap.
    memcpy(buf, c.in, len + 1);
    EXPECT_EQ(byteswap(buf), buf);
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(buf[len], '\0');  // nothing moved into or past the old terminator
    for (size_t i = len + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
  }
  EXPECT_EQ(byteswap(nullptr), nullptr);
}

// The two ends follow different rules: a leading tab stays, a trailing one goes. The result is
// returned at the address passed in, so a caller can go on using its own buffer.
TEST(Trim, RemovesLeadingSpacesAndTrailingWhiteSpace) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {{"  ab \n", "ab"},       {"ab\t\r\v\f \n", "ab"}, {"\tab", "\tab"},  // only spaces lead
                     {"a b  c", "a b  c"},    {"    ", ""},            {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char buf[32];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(trim(buf), buf);
    EXPECT_STREQ(buf, c.out);
  }
  EXPECT_EQ(trim(nullptr), nullptr);
}

class DiskSerial : public ::testing::Test {
 protected:
  // Runs after each test, so the serial read must have closed its descriptor on the failing paths
  // as well.
  void TearDown() override { EXPECT_EQ(board->open_descriptors(), 0u); }

  // Reads the serial of `node` into a record preset to 0xEE; returns the
  // result and what went to standard error.
  int read_serial(const std::string& node, std::string* err = nullptr) {
    memset(&ds_, 0xEE, sizeof ds_);
    // The record points at the text of `node` and does not own it, so the pointer holds for this
    // call and must not be used later.
    ds_.path = node.c_str();
    testing::internal::CaptureStderr();
    int r = hal_read_disk_serial(&ds_);
    // Ends the capture as well as returning the text; GoogleTest allows one capture of standard
    // error at a time.
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return r;
  }
  // Takes the whole field by its size, so zero bytes are compared too and a serial without a
  // terminator is not read past its end.
  std::string serial() const { return std::string(ds_.serial, sizeof ds_.serial); }
  sim::StorageDevice sata_disk_with_serial(const std::string& serial) {
    sim::DiskConfig config;
    config.serial = serial;
    return sim::add_sata_disk(*board, config);
  }

  sim::ScopedBoard board;
  t_DiskSerial ds_;
};

TEST_F(DiskSerial, BlanksAroundTheSerialGiveWayToZeroBytes) {
  // 2 + 11 + 7 makes the full 20 characters. Trimming leaves 11, and the 9 places set free must
  // hold zero bytes, not the 0xEE preset.
  auto disk = sata_disk_with_serial("  " + std::string("WD-WX61A123") + std::string(7, ' '));
  ASSERT_EQ(read_serial(disk.node), 0);
  EXPECT_EQ(serial(), std::string("WD-WX61A123") + std::string(9, '\0'));
  EXPECT_EQ(disk.disk->scsi().identify_requests(), 1);
}

// A serial of 20 characters fills the field and leaves no room for a terminator, so users of the
// field must limit the length themselves.
TEST_F(DiskSerial, AllTwentyCharactersLeaveTheFieldUnterminated) {
  auto disk = sata_disk_with_serial("S3Z9NB0K123456789012");
  ASSERT_EQ(read_serial(disk.node), 0);
  EXPECT_EQ(serial(), "S3Z9NB0K123456789012");
}

TEST_F(DiskSerial, CardReaderSlotsFailTheIdentifyWithTwo) {
  sim::UsbPlace place;
  place.hub_port = 1;
  auto reader = sim::add_card_reader(*board, place);
  for (const auto& slot : reader.slots) {
    SCOPED_TRACE(slot.node);
    std::string err;
    EXPECT_EQ(read_serial(slot.node, &err), 2);
    // In the sense bytes, byte 2 is key 5, ILLEGAL REQUEST, and byte 12 is 0x20, invalid command
    // operation code: the reader does not know the pass-through command.
    EXPECT_EQ(err,
              "device error (status = 0x1;driver_status = 0x8)\n"
              "sense: 70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00\n"
              "Error:identify device failed");
    EXPECT_EQ(serial(), std::string(20, '\xEE'));  // the record is left alone
  }
}

TEST_F(DiskSerial, NodeThatDoesNotOpenGivesMinusOne) {
  auto disk = sata_disk_with_serial("SIM0000000000000001");
  LogCapture log(core::kNorm);
  EXPECT_EQ(read_serial("/dev/sdq"), -1);
  EXPECT_TRUE(log.contains("open file /dev/sdq error\n"));
  EXPECT_EQ(hal_read_disk_serial(nullptr), -1);
  sim::pull_out(*board, disk);
  EXPECT_EQ(read_serial(disk.node), -1);
  // Both failures come before any command is sent, so the disk has seen no IDENTIFY request.
  EXPECT_EQ(disk.disk->scsi().identify_requests(), 0);
}

}  // namespace
}  // namespace kqhal
