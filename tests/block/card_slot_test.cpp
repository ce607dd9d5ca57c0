// Finding the disk that carries a card-reader slot, and the medium test.
#include <gtest/gtest.h>

#include <string.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Looks up which disk letter belongs to a card-reader slot by the model text in sysfs, and decides
// whether a card is in it. The tests climb three layers: GetAu6481Id reads one letter's text,
// CheckAu6481Id searches the letters for a slot text, and hDevBlock_blkdev_medium_ready finds the
// disk of the handle's slot, tries its node and records the outcome in stat and _devRealName.
// Model files and nodes must be on the board before a call.
class CardSlot : public ::testing::Test {
 protected:
  // With node false only the model file exists, which is how a reader slot without a card looks to
  // the medium test.
  void disk_with_model(char letter, const std::string& model_text, bool node = true) {
    std::string name = std::string("sd") + letter;
    board->write_file("/sys/block/" + name + "/device/model", model_text);
    if (node) sim::add_block_disk(*board, "/dev/" + name, 512, 64);
  }
  // Starts from a real name and a status that a found card must change, so an update and an
  // untouched handle can be told apart.
  hDevSdmmc slot_handle(const char* name) {
    hDevSdmmc h{};
    snprintf(h._devName, sizeof h._devName, "%s", name);
    snprintf(h._devRealName, sizeof h._devRealName, "/dev/sda");
    h.stat = stat_IoIllegal;
    return h;
  }

  sim::ScopedBoard board;
};

TEST_F(CardSlot, SlotDescriptionOfOneDisk) {
  disk_with_model('b', "Multiple Reader 1.00\n");
  disk_with_model('c', "MicroSD/M2      \n");
  disk_with_model('d', "Ultra Fit\n");
  char desc[48] = {};
  EXPECT_EQ(GetAu6481Id('b', desc, 0), 1);
  EXPECT_STREQ(desc, "Multiple Reader");
  memset(desc, 0, sizeof desc);
  EXPECT_EQ(GetAu6481Id('c', desc, 0), 1);
  EXPECT_STREQ(desc, "MicroSD/M2");
  LogCapture log(core::kNorm);
  EXPECT_EQ(GetAu6481Id('d', desc, 0), 1);
  // desc still held the longer MicroSD/M2, so this match also shows that the text gets its own
  // terminator.
  EXPECT_STREQ(desc, "Ultra Fit");
  EXPECT_TRUE(log.contains("Found unknown desc: Ultra Fit, length: 9\n"));
}

TEST_F(CardSlot, SlotDescriptionRefusals) {
  char desc[48] = {};
  LogCapture log(core::kDebug);
  EXPECT_EQ(GetAu6481Id('A', desc, 0), 0);
  EXPECT_TRUE(log.contains("Illegal sd card node: A\n"));
  EXPECT_EQ(GetAu6481Id('b', nullptr, 0), 0);
  EXPECT_TRUE(log.contains("Container 'desc' illegal.\n"));
  EXPECT_EQ(GetAu6481Id('q', desc, 0), 0);
  EXPECT_TRUE(log.contains("Open sd model file failed\n"));
  disk_with_model('e', "");
  EXPECT_EQ(GetAu6481Id('e', desc, 0), 0);
  disk_with_model('f', std::string(100, 'z') + "\n");
  EXPECT_EQ(GetAu6481Id('f', desc, 0), 1);
  // Of the 100 characters 47 are kept, which with the terminator fill the 48 bytes of desc.
  EXPECT_EQ(strlen(desc), 47u);
}

TEST_F(CardSlot, SearchFindsTheDiskOfEachSlot) {
  disk_with_model('a', "ST1000DM003\n");
  disk_with_model('b', "Multiple Reader\n");
  disk_with_model('c', "MicroSD/M2\n");
  // Room for the 8 characters of /dev/sdb and the terminator.
  char path[9];
  EXPECT_EQ(CheckAu6481Id("Multiple Reader", path), 1);
  EXPECT_STREQ(path, "/dev/sdb");
  EXPECT_EQ(CheckAu6481Id("MicroSD/M2", path), 1);
  EXPECT_STREQ(path, "/dev/sdc");
  EXPECT_EQ(CheckAu6481Id("ST1000DM003", path), 0);  // names no slot
  EXPECT_EQ(CheckAu6481Id(nullptr, path), 0);
  EXPECT_EQ(CheckAu6481Id("MicroSD/M2", nullptr), 0);
}

TEST_F(CardSlot, PresentMediumRewritesTheNodeName) {
  disk_with_model('b', "Multiple Reader\n");
  disk_with_model('c', "MicroSD/M2\n");
  hDevSdmmc h = slot_handle("sd1");
  size_t before = board->open_descriptors();
  LogCapture log(core::kNorm);
  EXPECT_EQ(hDevBlock_blkdev_medium_ready(&h), 1);
  EXPECT_STREQ(h._devRealName, "/dev/sdc");
  EXPECT_EQ(h.stat, stat_Ok);
  EXPECT_TRUE(log.contains("Block Device sd1 detected.\n"));
  // The node is opened to test for a card; a descriptor left open would add up with each poll.
  EXPECT_EQ(board->open_descriptors(), before);
}

TEST_F(CardSlot, RemovedMediumIsReported) {
  disk_with_model('b', "Multiple Reader\n", /*node=*/false);
  hDevSdmmc h = slot_handle("sd0");
  LogCapture log(core::kNorm);
  EXPECT_EQ(hDevBlock_blkdev_medium_ready(&h), 0);
  EXPECT_EQ(h.stat, stat_NotExist);
  EXPECT_TRUE(log.contains("Block Device sd0 removed.\n"));
}

TEST_F(CardSlot, NoDiskCarriesTheSlot) {
  disk_with_model('z', "Other\n");
  hDevSdmmc h = slot_handle("sd0");
  EXPECT_EQ(hDevBlock_blkdev_medium_ready(&h), 0);
  EXPECT_EQ(h.stat, stat_NotExist);
  EXPECT_STREQ(h._devRealName, "/dev/sda");
}

TEST_F(CardSlot, OtherDevicesAreNotCardSlots) {
  hDevSdmmc h = slot_handle("generic_disk");
  EXPECT_EQ(hDevBlock_blkdev_medium_ready(&h), 0);
  // The result is 0 as for a missing card; only the unchanged stat tells that no medium test took
  // place.
  EXPECT_EQ(h.stat, stat_IoIllegal);
}

}  // namespace
}  // namespace kqhal
