// Identity fields read from a SCSI disk's sysfs vendor and model files.
#include <gtest/gtest.h>

#include <string.h>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "core/log.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Covers how vendor and model texts are joined in the handle's fixed-size model field, and how
// IsHardDisk then derives isSSD from that field. The helpers write the sysfs files of sdb, so
// calls pass the letter 'b'; a file that is not written counts as missing, which differs from an
// empty one.
class DiskIdentity : public ::testing::Test {
 protected:
  void vendor(const std::string& text) { board->write_file("/sys/block/sdb/device/vendor", text); }
  void model(const std::string& text) { board->write_file("/sys/block/sdb/device/model", text); }
  // The length is bounded so that a field without a terminator is not read past its end.
  std::string field() const { return std::string(h.model, strnlen(h.model, sizeof h.model)); }

  sim::ScopedBoard board;
  hDevSdmmc h{};
};

TEST_F(DiskIdentity, PaddedVendorIsFollowedByTheModel) {
  vendor("ATA     \n");
  model("Samsung SSD 860\n");
  EXPECT_EQ(hal_read_disk_identity('b', &h), 0);
  // The vendor's padding stays and its newline gives way to the model, whose own newline is kept.
  EXPECT_EQ(field(), "ATA     Samsung SSD 860\n");
  LogCapture log(core::kCheck);
  EXPECT_EQ(IsHardDisk('b', &h), 0);
  EXPECT_EQ(h.isSSD, 1);
  EXPECT_TRUE(log.contains("node=98,It's STATE DISK\n"));
}

TEST_F(DiskIdentity, RotatingDiskIsAHardDisk) {
  // The 17 bytes are the text and its newline without a terminator; the zero-initialised handle
  // supplies that.
  memcpy(h.model, "ATA     WDC WD10\n", 17);
  h.isSSD = 1;
  LogCapture log(core::kCheck);
  IsHardDisk('b', &h);
  EXPECT_EQ(h.isSSD, 0);
  EXPECT_TRUE(log.contains("It's HARD DISK\n"));
}

TEST_F(DiskIdentity, MissingVendorLeavesTheFieldUntouched) {
  model("Anything\n");
  memcpy(h.model, "before", 7);
  // Without a vendor file the model is not stored either, and the result is still 0.
  EXPECT_EQ(hal_read_disk_identity('b', &h), 0);
  EXPECT_EQ(field(), "before");
}

TEST_F(DiskIdentity, MissingModelKeepsTheVendor) {
  vendor("Generic \n");
  EXPECT_EQ(hal_read_disk_identity('b', &h), 0);
  EXPECT_EQ(field(), "Generic \n");
}

TEST_F(DiskIdentity, EmptyModelFileFails) {
  vendor("Generic \n");
  model("");
  // An empty model file is an error, whereas a missing one returns 0; the vendor text survives
  // both.
  EXPECT_EQ(hal_read_disk_identity('b', &h), -1);
  EXPECT_EQ(field(), "Generic \n");
}

TEST_F(DiskIdentity, OverlongTextsAreRefusedWithoutOverrun) {
  struct Case {
    std::string vendor, model, expected, message;
  };
  // The field has 64 bytes, room for 63 characters and a terminator. In the second case 2 + 63 =
  // 65 characters are too many, so the vendor stays alone. The number in each message is the
  // length of the refused line with its newline, such as 64 + 1 = 65.
  const Case cases[] = {
      // The lengths together decide, even when the vendor was not stored.
      {std::string(64, 'v') + "\n", "M\n", "", "vendor => 65 \n"},
      {"V\n", std::string(62, 'm') + "\n", "V\n", "model => 63 \n"},
      // A vendor line of 63 characters is the longest that is stored.
      {std::string(62, 'v') + "\n", "M\n", std::string(62, 'v') + "\n", "model => 2 \n"},
      // Without vendor text a 64-character line would need 65 bytes.
      {"", std::string(63, 'm') + "\n", "", "model => 64 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    memset(&h, 0, sizeof h);
    h.isSSD = 0x5A5A;  // the field after `model`
    vendor(c.vendor);
    model(c.model);
    LogCapture log(core::kErr);
    hal_read_disk_identity('b', &h);
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_EQ(field(), c.expected);
    EXPECT_EQ(h.isSSD, 0x5A5A);
  }
}

TEST_F(DiskIdentity, ModelAloneReplacesTheField) {
  memset(h.model, 'x', sizeof h.model - 1);
  model("MicroSD/M2\n");
  LogCapture log(core::kInfo);
  EXPECT_EQ(hal_read_disk_model('b', &h), 0);
  EXPECT_EQ(field(), "MicroSD/M2\n");
  EXPECT_TRUE(log.contains("model == MicroSD/M2\n"));
  model(std::string(80, 'm') + "\n");
  EXPECT_EQ(hal_read_disk_model('b', &h), 0);
  // This reader cuts the 81-character line to 63 and still returns 0, where the joined read
  // refuses a text that does not fit.
  EXPECT_EQ(field(), std::string(63, 'm'));
  EXPECT_EQ(hal_read_disk_model('c', &h), -1);
}

}  // namespace
}  // namespace kqhal
