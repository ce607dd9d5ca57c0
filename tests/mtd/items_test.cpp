// The four-slot table of open partitions: opening, closing, lookups and the
// geometry queries.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "mtd/item_table.h"
#include "mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The table Mtd_pItems is global and outlives a test, so each test has to leave its slots null.
// The inherited TearDown closes what is left and checks this.
class ItemTableTest : public MtdTest {};

TEST_F(ItemTableTest, FourSlotsFilledInOrderAndLookupsFindTheLowestSlot) {
  MtdItem items[5] = {};
  // Index 7 stands in slots 0 and 2, so a lookup of 7 shows which slot wins: items[0] at first,
  // items[2] once items[0] is deleted.
  const uint32_t indexes[5] = {7, 3, 7, 9, 11};
  for (int i = 0; i < 5; ++i) items[i].part.index = indexes[i];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Mtd_AddItem(&items[i]), 1);
  EXPECT_EQ(Mtd_AddItem(&items[4]), 0) << "all four slots are taken";
  EXPECT_EQ(Mtd_GetItem(7), &items[0]);
  EXPECT_EQ(Mtd_GetItem(3), &items[1]);
  EXPECT_EQ(Mtd_GetItem(11), nullptr);
  EXPECT_EQ(Mtd_GetItem(-1), nullptr);

  EXPECT_EQ(Mtd_DelItem(&items[0]), 1);
  EXPECT_EQ(Mtd_GetItem(7), &items[2]);
  EXPECT_EQ(Mtd_DelItem(&items[0]), 0) << "already gone";
  EXPECT_EQ(Mtd_DelItem(nullptr), 0) << "a free slot is no item";
  EXPECT_EQ(Mtd_AddItem(&items[4]), 1);
  EXPECT_EQ(Mtd_pItems[0], &items[4]) << "the first free slot is reused";
  // These items live on the stack and were never opened or allocated, so the slots are nulled by
  // hand. Otherwise TearDown would follow pointers into a dead frame and try to close them.
  for (MtdItem*& slot : Mtd_pItems) slot = nullptr;
}

TEST_F(ItemTableTest, OpenFillsAnItemAndCloseReleasesIt) {
  // The id returned is the partition number itself, which is why 3 serves below for the lookup,
  // the close and the device path.
  unsigned char id = Mtd_Open("sys.info");
  ASSERT_EQ(id, 3);
  MtdItem* item = Mtd_GetItem(3);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Mtd_pItems[0], item);
  EXPECT_EQ(board->path_of(item->fd), "/dev/mtd3");
  EXPECT_EQ(item->part.index, 3u);
  EXPECT_EQ(item->part.size, 8 * kBlock);
  // The name is the sysfs text with its newline, not the string passed to Mtd_Open.
  EXPECT_STREQ(item->part.name, "sys.info\n");
  // The device, and the four statistics attributes every read consults,
  // kept open while the partition is.
  EXPECT_EQ(board->open_descriptors(), 5u);
  for (const char* attribute : {"corrected_bits", "ecc_failures", "bad_blocks", "bbt_blocks"}) {
    EXPECT_EQ(board->count(sim::NandFlash::sysfs_dir(3) + "/" + attribute, "open"), 2) << "read, then kept: " << attribute;
  }
  EXPECT_EQ(board->live_allocations(), 1u);

  EXPECT_EQ(Mtd_Close(3), 1);
  EXPECT_EQ(Mtd_pItems[0], nullptr);
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
  EXPECT_THAT(lines_of(output_of([] { EXPECT_EQ(Mtd_Close(3), 0); })),
              ElementsAre(IsLog("ERR", "Close Invaild Param,Id=3,Item=0x0", "Mtd_Close")));
}

TEST_F(ItemTableTest, FailedOpensLeaveNothingBehind) {
  // Mtd_Open returns an unsigned char, in which 300 would wrap to 44 and name a different
  // partition, so the open has to fail instead.
  flash.add_partition(300, "far", 63, 1);  // a number one byte cannot carry
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"nope", nullptr, "GetPartIndex Error,Dev=nope"},
      {"far", nullptr, "GetPartIndex Error,Dev=far"},
      {"boot", [this] { board->fail_allocation(1); }, "malloc Error"},
      {"boot", [this] { board->remove_node("/dev/mtd0"); }, "open Error,MtdDevName=/dev/mtd0"},
  };
  // The rows stop Mtd_Open at the name lookup, the id range, the allocation and the device open.
  // Failure is 255 and not 0, because 0 is the valid id of "boot". Whatever was acquired before
  // the failing step has to be released again.
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    unsigned char id = 0;
    std::string out = output_of([&] { id = Mtd_Open(c.name); });
    EXPECT_EQ(id, 255) << c.message;
    EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", c.message, "Mtd_Open")));
    EXPECT_EQ(board->open_descriptors(), 0u) << c.message;
    EXPECT_EQ(board->live_allocations(), 0u) << c.message;
  }
  // A null name gives two lines, one from the lookup that refuses the pointer and one from
  // Mtd_Open. A name that is just not listed gives one, since the lookup stays silent about it.
  EXPECT_THAT(lines_of(output_of([] { EXPECT_EQ(Mtd_Open(nullptr), 255); })),
              ElementsAre(IsLog("ERR", "GetPartIndex,Invaild Param,Name=0x0", "Mtd_GetPartIndex"),
                          IsLog("ERR", "GetPartIndex Error,Dev=(null)", "Mtd_Open")));
}

// The four slots count distinct partitions: opens of a partition already
// open share its item, and each close releases one open.
TEST_F(ItemTableTest, FourSlotsCountDistinctPartitionsAndEachCloseReleasesOneOpen) {
  // With these two there are five partitions for four slots. Their blocks 62 and 63 also belong to
  // "raw", which does no harm here because no data is written.
  flash.add_partition(5, "extra", 62, 1);
  flash.add_partition(6, "more", 63, 1);
  EXPECT_EQ(Mtd_Open("raw"), 15);
  MtdItem* raw = Mtd_GetItem(15);
  EXPECT_EQ(Mtd_Open("raw"), 15);
  EXPECT_EQ(Mtd_GetItem(15), raw) << "the second open shares the first one's item";
  EXPECT_EQ(board->open_descriptors(), 5u) << "one device and four statistics attributes";
  EXPECT_EQ(board->count("/dev/mtd15", "open"), 1);
  EXPECT_EQ(Mtd_Open("boot"), 0);
  EXPECT_EQ(Mtd_Open("sys.info"), 3);
  EXPECT_EQ(Mtd_Open("extra"), 5);
  unsigned char id = 0;
  std::string out = output_of([&] { id = Mtd_Open("more"); });
  EXPECT_EQ(id, 255);
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "AddItem Err", "Mtd_Open")));
  // The count is still 20 after the refused fifth open, so that open gave back the descriptors it
  // had taken for itself.
  EXPECT_EQ(board->open_descriptors(), 4u * 5u) << "each item: its device and four statistics attributes";
  EXPECT_EQ(board->live_allocations(), 4u);
  EXPECT_EQ(Mtd_Open("raw"), 15) << "an open partition needs no slot of its own";

  // "raw" has been opened three times by now. The closes at open = 3 and open = 2 succeed but
  // leave the same item and device in place; the third close, after the loop, empties the slot.
  for (int open = 3; open > 1; --open) {
    EXPECT_EQ(Mtd_Close(15), 1);
    EXPECT_EQ(Mtd_GetItem(15), raw) << "opens left: " << open - 1;
    EXPECT_EQ(board->path_of(raw->fd), "/dev/mtd15");
  }
  EXPECT_EQ(Mtd_Close(15), 1);
  EXPECT_EQ(Mtd_GetItem(15), nullptr);
  EXPECT_EQ(board->open_descriptors(), 3u * 5u);
  EXPECT_THAT(lines_of(output_of([] { EXPECT_EQ(Mtd_Close(15), 0); })),
              ElementsAre(IsLog("ERR", "Close Invaild Param,Id=15,Item=0x0", "Mtd_Close")));
  EXPECT_EQ(Mtd_Open("more"), 6) << "the freed slot takes the fifth partition";
}

// A close while a call still works on the item takes it out of the table at
// once but frees it (descriptors, memory) only when that call is done.
TEST_F(ItemTableTest, AnItemInUseOutlivesItsLastClose) {
  ASSERT_EQ(Mtd_Open("sys.info"), 3);
  {
    // ItemUse plays the part of a call in progress: it holds the item found under id 3 until the
    // end of this scope.
    const mtd::ItemUse use(3);
    ASSERT_NE(use.item(), nullptr);
    EXPECT_EQ(Mtd_Close(3), 1);
    EXPECT_EQ(Mtd_GetItem(3), nullptr) << "out of the table";
    EXPECT_EQ(board->path_of(use.item()->fd), "/dev/mtd3") << "still open for the call";
    EXPECT_EQ(board->open_descriptors(), 5u);
    EXPECT_EQ(board->live_allocations(), 1u);
    // The old item is out of the table, so this open cannot share it, although its device is still
    // open. For a while two items exist for partition 3, and the close below reaches just the new
    // one.
    ASSERT_EQ(Mtd_Open("sys.info"), 3) << "a new open makes a new item";
    EXPECT_NE(Mtd_GetItem(3), use.item());
    EXPECT_EQ(Mtd_Close(3), 1);
  }
  // Leaving the scope ended the last use of the first item, so now both items' descriptors and
  // memory must be gone.
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);
}

// Items an application puts into the table itself are found and used but
// not shared or counted: Mtd_Close closes and frees them at once.
TEST_F(ItemTableTest, AnApplicationsOwnItemIsClosedAtOnce) {
  // The memory and the descriptor come from the board because Mtd_Close will free and close them
  // itself; the test must not release either one again.
  auto* own = static_cast<MtdItem*>(board->allocate(alignof(MtdItem), sizeof(MtdItem)));
  ASSERT_NE(own, nullptr);
  memset(own, 0, sizeof *own);
  own->fd = board->open("/dev/mtd3", O_RDWR | O_CLOEXEC, 0);
  ASSERT_EQ(Mtd_GetPartInfoByIndex(3, &own->part), 0);
  ASSERT_EQ(Mtd_AddItem(own), 1);
  std::vector<uint8_t> page(kPage);
  // The empty output shows that a read through such an item works without complaint, although the
  // test opened the device alone and none of the statistics attributes.
  EXPECT_EQ(output_of([&] { EXPECT_EQ(Mtd_Read(3, 0, page.data(), kPage), kPage); }), "");
  // The application's item is not shared, so this open adds a second item for partition 3 in the
  // next slot. Lookups still return the one in slot 0.
  EXPECT_EQ(Mtd_Open("sys.info"), 3);
  EXPECT_EQ(Mtd_GetItem(3), own) << "the lowest slot wins";
  // Close uses the same lowest-slot lookup, so the application's item goes first and the second
  // close reaches the library's item.
  EXPECT_EQ(Mtd_Close(3), 1);
  EXPECT_EQ(board->live_allocations(), 1u) << "the application's item is freed";
  EXPECT_NE(Mtd_GetItem(3), nullptr) << "the library's own item remains";
  EXPECT_EQ(Mtd_Close(3), 1);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

// Mtd_Open answers in one byte with 255 for failure: 254 is the highest
// partition it opens.
TEST_F(ItemTableTest, PartitionsUpTo254Open) {
  flash.add_partition(254, "high", 62, 1);
  flash.add_partition(255, "higher", 63, 1);
  ASSERT_EQ(Mtd_Open("high"), 254);
  ASSERT_NE(Mtd_GetItem(254), nullptr);
  EXPECT_EQ(Mtd_GetItem(254)->part.index, 254u);
  EXPECT_EQ(Mtd_Close(254), 1);
  unsigned char id = 0;
  const std::string out = output_of([&] { id = Mtd_Open("higher"); });
  EXPECT_EQ(id, 255);
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "GetPartIndex Error,Dev=higher", "Mtd_Open")));
}

// An item of Mtd_Open that the application takes out with Mtd_DelItem is
// neither found nor shared by the next open, which makes an item of its
// own; Mtd_Close of the number still closes the taken-out one, so every
// open can be closed and nothing stays behind. One in the table is never
// added twice; put back, it is the table's again.
TEST_F(ItemTableTest, ItemsTakenOutOrAddedAgainKeepTheTableWhole) {
  ASSERT_EQ(Mtd_Open("boot"), 0);
  MtdItem* first = Mtd_GetItem(0);
  EXPECT_EQ(Mtd_AddItem(first), 0) << "already in a slot";
  EXPECT_EQ(Mtd_DelItem(first), 1);
  EXPECT_EQ(Mtd_GetItem(0), nullptr);
  ASSERT_EQ(Mtd_Open("boot"), 0);
  MtdItem* second = Mtd_GetItem(0);
  ASSERT_NE(second, nullptr) << "the next open made an item in the table";
  EXPECT_NE(second, first);
  EXPECT_EQ(board->open_descriptors(), 2u * 5u);
  EXPECT_EQ(Mtd_Close(0), 1);
  EXPECT_EQ(Mtd_Close(0), 1) << "the taken-out item closes too";
  EXPECT_EQ(board->open_descriptors(), 0u);
  EXPECT_EQ(board->live_allocations(), 0u);

  ASSERT_EQ(Mtd_Open("boot"), 0);
  first = Mtd_GetItem(0);
  ASSERT_EQ(Mtd_DelItem(first), 1);
  EXPECT_EQ(Mtd_AddItem(first), 1) << "put back";
  ASSERT_EQ(Mtd_Open("boot"), 0);
  EXPECT_EQ(Mtd_GetItem(0), first) << "shared again";
  EXPECT_EQ(board->open_descriptors(), 5u);
}

TEST_F(ItemTableTest, GeometryAndChipOffsetOfAnOpenPartition) {
  ASSERT_EQ(Mtd_Open("raw"), 15);
  NandInfo info;
  // The 0xAA fill makes a field that was never written stand out, above all StartAddr, whose
  // expected value is 0.
  memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(Mtd_GetInfo(15, &info), 1);
  EXPECT_EQ(info.Size, 52 * kBlock);
  EXPECT_EQ(info.BlockSize, kBlock);
  EXPECT_EQ(info.SpareSize, kSpare);
  EXPECT_EQ(info.PageSize, kPage);
  EXPECT_EQ(info.StartAddr, 0u);
  uint32_t offset = 0;
  EXPECT_EQ(mtd_GetAbsOffset(15, &offset), 1);
  // StartAddr is 0 for this partition, while the absolute offset counts from the start of the
  // chip: 12 blocks of 131072 bytes, or 1572864.
  EXPECT_EQ(offset, 12 * kBlock);

  // The messages print the item's address, so it is fetched before the failing calls. Id 4 is not
  // open and therefore prints Item=0x0.
  MtdItem* item = Mtd_GetItem(15);
  std::string out = output_of([&] {
    EXPECT_EQ(Mtd_GetInfo(15, nullptr), 0);
    EXPECT_EQ(Mtd_GetInfo(4, &info), 0);
    EXPECT_EQ(mtd_GetAbsOffset(15, nullptr), 0);
    EXPECT_EQ(mtd_GetAbsOffset(4, &offset), 0);
  });
  EXPECT_THAT(lines_of(out),
              ElementsAre(IsLog("ERR", "GetInfo Invaild Param,Id=15,Info=0x0,Item=0x" + hex(item), "Mtd_GetInfo"),
                          IsLog("ERR", "GetInfo Invaild Param,Id=4,Info=0x" + hex(&info) + ",Item=0x0", "Mtd_GetInfo"),
                          IsLog("ERR", "GetInfo Invaild Param,Id=15,Offset=0x0,Item=0x" + hex(item), "mtd_GetAbsOffset"),
                          IsLog("ERR", "GetInfo Invaild Param,Id=4,Offset=0x" + hex(&offset) + ",Item=0x0",
                                "mtd_GetAbsOffset")));
  EXPECT_THAT(lines_of(output_of([] { Mtd_Close(15); })), IsEmpty());
}

}  // namespace
}  // namespace kqhal::mtd_test
