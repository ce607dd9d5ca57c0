// The device information record of a handle: the fixed fields, the
// all-ones areas, and vendor and product parsed from the identity text as
// the SCSI disks, USB bridges and card readers of the board report it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "storage/identify.h"
#include "core/log.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// A record followed by guard bytes, everything preset to a pattern, so a
// test sees which bytes the fill wrote and that none past the record was.
struct GuardedInfo {
  t_SDInfo info;
  uint8_t guard[32];
};
// Differs from the 0xFF of the unavailable areas and from a zero terminator, so a byte the fill
// wrote with either value cannot pass for an untouched one.
constexpr uint8_t kPattern = 0xA5;

class SdInfo : public ::testing::Test {
 protected:
  SdInfo() {
    memset(&h_, 0, sizeof h_);
    memset(&rec_, kPattern, sizeof rec_);
  }
  // Clears the field first, so a shorter text leaves nothing of the previous one behind. The text
  // must fit the field; its length is not checked here.
  void set_model(const char* text) {
    memset(h_.model, 0, sizeof h_.model);
    memcpy(h_.model, text, strlen(text));
  }
  int fill() { return hDevBlock_GetSDInfos(&h_, &rec_.info); }
  // The offset counts from the start of the record, which is also the start of the guarded
  // structure. The scan runs on through the guard bytes, so it catches a write past the record
  // too.
  bool untouched_after(size_t offset) const {
    auto* bytes = reinterpret_cast<const uint8_t*>(&rec_);
    for (size_t i = offset; i < sizeof rec_; ++i) {
      if (bytes[i] != kPattern) return false;
    }
    return true;
  }

  hDevSdmmc h_;
  GuardedInfo rec_;
};

TEST_F(SdInfo, FixedFieldsComeFromTheHandleAndTheRestIsAllOnes) {
  h_.hSectorSize = 0x10200;  // cut to 16 bits: 0x0200
  h_.bestReadBlock = 16;
  h_.bestWriteBlock = 10;
  // Needs more than 32 bits; a size cut to 32 bits would come out as 0x23456789.
  h_.hTotalSize = 0x123456789ULL;
  h_.isSSD = 1;
  set_model("ATA     Samsung SSD 850\n");
  ASSERT_EQ(fill(), 1);
  const t_SDInfo& i = rec_.info;
  EXPECT_EQ(i.sectorSize, 0x0200);
  EXPECT_EQ(i.bestReadBlock, 16);
  EXPECT_EQ(i.bestWriteBlock, 10);
  EXPECT_EQ(i.totalSize, 0x123456789ULL);
  EXPECT_EQ(i.isSSD, 1);
  for (uint8_t b : i.unavailable0) EXPECT_EQ(b, 0xFF);
  for (uint8_t b : i.unavailable1) EXPECT_EQ(b, 0xFF);
  for (uint8_t b : i.unavailable2) EXPECT_EQ(b, 0xFF);
  for (uint8_t b : i.unused) EXPECT_EQ(b, kPattern);  // bytes 14 and 15 are not written
  EXPECT_TRUE(untouched_after(offsetof(t_SDInfo, productType) + sizeof i.productType));
}

struct NameCase {
  const char* what;
  const char* model;
  const char* vendor;
  const char* product;
};

// A leading "ATA" vendor in either case is skipped, and the rest is split at its first space into
// vendor and product. Such texts lose their newline but keep padding spaces. Texts that begin with
// "Generic" are split the same way, yet their product keeps both the padding and the newline.
TEST_F(SdInfo, VendorAndProductFromTheIdentityText) {
  const NameCase cases[] = {
      {"disk behind a USB-to-SATA bridge", "ATA     TOSHIBA MQ01ABF050\n", "TOSHIBA", "MQ01ABF050"},
      {"bridge vendor in lower case", "ata     WDC WD10SPZX-08Z10\n", "WDC", "WD10SPZX-08Z10"},
      {"inner and padding spaces stay in the product", "ATA     SIM ATA DISK    \n", "SIM", "ATA DISK    "},
      {"model text alone", "WDC WD3200LPVX\n", "WDC", "WD3200LPVX"},
      {"card reader slot", "Generic Multiple Reader \n", "Generic", "Multiple Reader \n"},
      {"card reader, vendor in capitals", "GENERIC MicroSD/M2      \n", "GENERIC", "MicroSD/M2      \n"},
      {"empty model", "", "", ""},
      {"vendor alone", "ATA     \n", "", ""},
      {"Generic without a product", "Generic", "Generic", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_model(c.model);
    ASSERT_EQ(fill(), 1);
    EXPECT_STREQ(rec_.info.vendor, c.vendor);
    EXPECT_STREQ(rec_.info.productType, c.product);
  }
}

TEST_F(SdInfo, ShortTextsAreNeverReadPastTheirEnd) {
  // Stale bytes behind the terminator must not leak into the record.
  for (const char* text : {"", "ATA", "Generic", "ATA     WDC"}) {
    SCOPED_TRACE(text);
    memset(h_.model, 'X', sizeof h_.model);
    // Copies the terminator along with the text, so the X bytes behind it stand for what an
    // earlier, longer model left there.
    memcpy(h_.model, text, strlen(text) + 1);
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(strchr(rec_.info.vendor, 'X'), nullptr) << rec_.info.vendor;
    EXPECT_EQ(strchr(rec_.info.productType, 'X'), nullptr) << rec_.info.productType;
  }
  // A field without any terminator is read up to its end only.
  memset(h_.model, 'Y', sizeof h_.model);
  ASSERT_EQ(fill(), 1);
  // With no space and no terminator in the model, the vendor takes what fits: its field less one
  // byte, which stays reserved for the terminator.
  EXPECT_EQ(strlen(rec_.info.vendor), sizeof rec_.info.vendor - 1);
}

TEST_F(SdInfo, LongTextsAreCutToTheirFields) {
  // The vendor is cut from 40 characters to 31, which together with the terminator fills its
  // field.
  set_model((std::string(40, 'V') + " " + std::string(21, 'Q')).c_str());
  ASSERT_EQ(fill(), 1);
  EXPECT_EQ(std::string(rec_.info.vendor), std::string(31, 'V'));
  // The product is cut from 61 characters to 55, again leaving one byte for the terminator.
  set_model(("V " + std::string(61, 'P')).c_str());
  ASSERT_EQ(fill(), 1);
  EXPECT_EQ(std::string(rec_.info.productType), std::string(55, 'P'));
  // 8 + 55 = 63 characters plus a terminator. The product of 55 fits exactly, so nothing may be
  // lost here.
  set_model(("Generic " + std::string(55, 'G')).c_str());  // the longest text the field holds
  ASSERT_EQ(fill(), 1);
  EXPECT_EQ(std::string(rec_.info.productType), std::string(55, 'G'));
  EXPECT_TRUE(untouched_after(offsetof(t_SDInfo, productType) + sizeof rec_.info.productType));
}

TEST_F(SdInfo, LogsWhatItFound) {
  h_.isSSD = 0;
  set_model("ATA     TOSHIBA MQ01ABF050\n");
  LogCapture log(core::kCheck);
  ASSERT_EQ(fill(), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("vendor:TOSHIBA,productType:MQ01ABF050,isSSD=0,model=ATA     TOSHIBA MQ01ABF050\n"),
            std::string::npos);
}

TEST_F(SdInfo, NullRecordOrHandleFillsNothing) {
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevBlock_GetSDInfos(&h_, nullptr), 0);
  EXPECT_TRUE(log.contains("Get SD information failed: no memory for 't_SDInfo'.\n"));
  EXPECT_EQ(hDevBlock_GetSDInfos(nullptr, &rec_.info), 0);
  // Offset 0 covers the whole record and its guard: the call with a null handle must not even
  // write the fixed fields.
  EXPECT_TRUE(untouched_after(0));
}

// Runs the whole path: the builders put vendor and model into sysfs, hal_read_disk_identity()
// joins them in the handle, and hDevBlock_GetSDInfos() splits them again.
TEST(SdInfoOfBoardDevices, VendorAndProductOfWhatSysfsShows) {
  sim::ScopedBoard board;
  sim::DiskConfig usb_disk;
  // Exactly 16 characters, the width of the SCSI model attribute, so the name comes back uncut.
  usb_disk.model = "TOSHIBA MQ01ABF0";
  sim::UsbPlace place;
  place.hub_port = 1;
  auto disk = sim::add_usb_disk(*board, place, usb_disk);
  place.hub_port = 2;
  auto reader = sim::add_card_reader(*board, place, {}).slots;
  struct {
    const sim::StorageDevice& device;
    const char* vendor;
    const char* product;
  } const cases[] = {{disk, "TOSHIBA", "MQ01ABF0"},
                     {reader[0], "Generic", "Multiple Reader \n"},
                     {reader[1], "Generic", "MicroSD/M2      \n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device.node);
    hDevSdmmc h{};
    // The disk is chosen by its drive letter, the last character of the node: "/dev/sdb" gives
    // 'b'.
    ASSERT_EQ(hal_read_disk_identity(c.device.node.back(), &h), 0);
    t_SDInfo info;
    ASSERT_EQ(hDevBlock_GetSDInfos(&h, &info), 1);
    EXPECT_STREQ(info.vendor, c.vendor);
    EXPECT_STREQ(info.productType, c.product);
  }
}

std::vector<std::string> entries(const char* const* table) {
  std::vector<std::string> out;
  // The null entry is the sole end mark; without it the loop would run off the table.
  for (; *table; ++table) out.emplace_back(*table);
  return out;
}

TEST(IdentificationTables, AreNullTerminatedInTheirPublishedOrder) {
  EXPECT_EQ(entries(Vendors).size(), 12u);
  EXPECT_EQ(entries(Vendors).front(), "WD");
  EXPECT_EQ(entries(Vendors).back(), "GENERIC");
  EXPECT_EQ(entries(ProductTypes).size(), 14u);
  // Index 11 is the twelfth of the 14 entries. Moving an entry shifts the positions behind it,
  // which the fixed indexes here would show.
  EXPECT_EQ(entries(ProductTypes)[11], "Multiple Reader");
  EXPECT_EQ(entries(ProductTypes)[12], "MicroSD/M2");
  EXPECT_EQ(entries(Smr_hdisklist), std::vector<std::string>{"WDC WD10SPZX"});
}

}  // namespace
}  // namespace kqhal
