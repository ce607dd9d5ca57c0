// Page reads with ECC accounting, spare reads and writes, writes into erased
// flash only, block erases and the emptiness tests, on mtd3 ("sys.info").
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "mtd/raw_io.h"
#include "mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The mtd number of sys.info. Mtd_Open returns it as the id, and mtd_count uses the same number in
// /dev/mtd3. The tables below use 4 as an id without an item, which the messages print as
// Item=0x0.
constexpr int kId = 3;
// 8 * 128 KiB = 0x100000. Expected messages spell out offsets derived from it, such as 0xff800 for
// the last page and 0xfff9c for 100 bytes before the end, so they change with the partition size.
constexpr uint32_t kPartSize = 8 * kBlock;

std::vector<uint8_t> erased(size_t count) { return std::vector<uint8_t>(count, 0xFF); }

class RawIoTest : public MtdTest {
 protected:
  // ASSERT rather than EXPECT, because item() and every request depend on this open. The open also
  // leaves one live heap block, which the later checks for live_allocations() == 1 count on.
  void SetUp() override { ASSERT_EQ(Mtd_Open("sys.info"), kId); }

  // Puts bytes on the flash as if they had been written before the test.
  void preset(uint32_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare = {}) {
    // Rounds the offset down to its page and goes straight to the chip, so no device call is
    // counted. It replaces the page's content instead of programming over it, so it can also turn
    // programmed bytes back to 0xFF.
    flash.chip().preset_page(sys_info_page(offset), data, spare);
  }
  std::vector<uint8_t> page_on_flash(uint32_t offset) const {
    // Copied into a vector, so the result can be compared with patterns and stays a snapshot of
    // the page at this moment.
    auto page = flash.chip().page_data(sys_info_page(offset));
    return {page.begin(), page.end()};
  }
  std::vector<uint8_t> spare_on_flash(uint32_t offset) const {
    auto spare = flash.chip().page_spare(sys_info_page(offset));
    return {spare.begin(), spare.end()};
  }
  // Counts run from the creation of the board and are not reset between cases, so an exact number
  // covers everything the test did before. "ioctl" counts all requests on the device,
  // "ioctl:0x..." just the one with that number.
  long mtd_count(const std::string& op) const { return board->count("/dev/mtd3", op); }
  // Re-opens sys.info after a fixture change of its attributes.
  void reopen() {
    // The unit takes attributes such as oobsize and writesize when it opens the partition, so a
    // changed value shows up only in a new item. Item pointers and hex strings taken before this
    // call are stale afterwards.
    ASSERT_EQ(Mtd_Close(kId), 1);
    ASSERT_EQ(Mtd_Open("sys.info"), kId);
  }
  // Looked up on each call instead of kept in the fixture, because reopen() replaces the item.
  MtdItem* item() const { return Mtd_GetItem(kId); }
};

// ---- reads ----

TEST_F(RawIoTest, ReadReturnsTheFlashAcrossPages) {
  auto first = pattern(kPage, 1), second = pattern(kPage, 2);
  preset(0, first);
  preset(kPage, second);
  std::vector<uint8_t> buf(3000);
  // SetUp has already opened files and read sysfs, so these two counts are compared with a
  // baseline.
  const long opens = board->count("", "open"), sysfs_reads = board->count_under("/sys/", "read");
  std::string out = output_of([&] { EXPECT_EQ(Mtd_Read(kId, 100, buf.data(), 3000), 3000u); });
  EXPECT_EQ(out, "");
  // The request covers bytes 100 to 3099: 2048 - 100 = 1948 bytes from the first page, then 1052
  // from the second. The different seeds make a swapped or repeated page visible.
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + (kPage - 100), first.begin() + 100));
  EXPECT_TRUE(std::equal(buf.begin() + (kPage - 100), buf.end(), second.begin()));
  EXPECT_EQ(mtd_count("pread"), 1) << "one positioned read per request";
  EXPECT_EQ(mtd_count("read") + mtd_count("lseek"), 0) << "no seek, no read at the file offset";
  // The statistics before and after come from the descriptors kept open,
  // each read with one pread at 0.
  EXPECT_EQ(board->count("", "open"), opens);
  EXPECT_EQ(board->count_under("/sys/", "read"), sysfs_reads);
  for (const char* attribute : {"corrected_bits", "ecc_failures", "bad_blocks", "bbt_blocks"}) {
    const std::string path = sim::NandFlash::sysfs_dir(kId) + "/" + attribute;
    EXPECT_EQ(board->count(path, "pread"), 2) << attribute;
    EXPECT_EQ(board->count(path, "lseek"), 0) << attribute;
  }
}

TEST_F(RawIoTest, ReadFailuresReturnZero) {
  std::vector<uint8_t> buf(200);
  const std::string item_hex = hex(item()), buf_hex = hex(buf.data());
  // The first three cases fail the parameter check. The fourth starts one byte past the end, at
  // 0x100001, and fails on the position. The last starts inside, at 0x100000 - 100 = 0xfff9c, but
  // asks for 200 bytes where 100 are left.
  const struct {
    int id;
    uint32_t offset;
    void* buf;
    uint32_t len;
    std::string message;
  } cases[] = {
      {4, 0, buf.data(), 16, "Read Invaild Param,Id=4,Item=0x0,Offset=0x0,Buf=0x" + buf_hex + ",Len=16"},
      {kId, 0, nullptr, 16, "Read Invaild Param,Id=3,Item=0x" + item_hex + ",Offset=0x0,Buf=0x0,Len=16"},
      {kId, 0, buf.data(), 0, "Read Invaild Param,Id=3,Item=0x" + item_hex + ",Offset=0x0,Buf=0x" + buf_hex + ",Len=0"},
      {kId, kPartSize + 1, buf.data(), 16, "Read,lseek error,pos=0xffffffff,addr=0x100001,err=Invalid argument"},
      {kId, kPartSize - 100, buf.data(), 200, "Read,read error,pos=0xfff9c,err="},  // cut at the end
  };
  for (const auto& c : cases) {
    // Starts at a value other than the expected 0, so the check below passes only if the call
    // really returned 0.
    uint32_t result = 1;
    std::string out = output_of([&] { result = Mtd_Read(c.id, c.offset, c.buf, c.len); });
    EXPECT_EQ(result, 0u) << c.message;
    EXPECT_THAT(lines_of(out), ElementsAre(IsLogStarting("ERR", c.message, "Mtd_Read")));
  }
}

TEST_F(RawIoTest, UncorrectableEccErrorsAreLoggedAndTheDataStillReturned) {
  // Two pages in one read: page 0 gets correctable errors and page 1 uncorrectable ones, so a
  // single report has to show both kinds.
  auto data = pattern(2 * kPage, 3);
  preset(0, {data.begin(), data.begin() + kPage});
  preset(kPage, {data.begin() + kPage, data.end()});
  flash.chip().set_uncorrectable(sys_info_page(kPage));  // all 8 ECC steps lost
  flash.chip().set_corrected_bits(sys_info_page(0), 3);   // 3 steps corrected
  // sysfs and the kernel's own statistics may disagree: the last line shows
  // what ECCGETSTATS answered.
  flash.set_attribute(kId, "bad_blocks", "2\n");

  std::vector<uint8_t> buf(2 * kPage);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_Read(kId, 0, buf.data(), 2 * kPage), 2 * kPage); });
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kPage, data.begin())) << "corrected data is right";
  EXPECT_FALSE(std::equal(buf.begin() + kPage, buf.end(), data.begin() + kPage)) << "lost data comes back damaged";
  // In the dashed numbers the first is the bad block count, the third the lost steps and the
  // fourth the corrected ones. The changed sysfs attribute gives 2-0-8-3 in the second line, while
  // the kernel's own answer in the third still starts with 0. The first line holds the
  // differences: 3 - 0 soft and 8 - 0 hard.
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "Read,ECC errors (3 soft, 8 hard) at 0x0", "Mtd_Read"),
                                         IsLog("ERR", "Read,ECC errors,after=2-0-8-3,before=2-0-0-0", "Mtd_Read"),
                                         IsLog("ERR", "Read,ECC errors,after=0-0-8-3", "Mtd_Read")));
  EXPECT_EQ(mtd_count("ioctl:0x80104d12"), 1);

  // Corrected bit flips alone are not reported.
  out = output_of([&] { EXPECT_EQ(Mtd_Read(kId, 0, buf.data(), kPage), kPage); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(mtd_count("ioctl:0x80104d12"), 1);
}

TEST_F(RawIoTest, SpareReadsAreCappedAtTheSpareSize) {
  auto spare = pattern(kSpare, 4);
  preset(kPage, erased(kPage), spare);
  // The 0xEE filler is longer than the spare area, so the byte right behind each result shows
  // whether the call copied too much.
  std::vector<uint8_t> buf(100, 0xEE);
  // The offset only selects the page: 300 bytes into it, the result still begins at spare byte 0.
  EXPECT_EQ(Mtd_ReadSpare(kId, kPage + 300, buf.data(), 16), 16u) << "the page that holds the offset";
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 16, spare.begin()));
  EXPECT_EQ(buf[16], 0xEE);
  EXPECT_EQ(Mtd_ReadSpare(kId, kPage, buf.data(), 100), kSpare);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kSpare, spare.begin()));
  EXPECT_EQ(buf[kSpare], 0xEE);
  // A request number contains the size of its argument struct. That struct holds a pointer, so it
  // takes 16 bytes with 8-byte pointers and 12 with 4-byte ones, and the expected key has to
  // follow the build.
  EXPECT_EQ(mtd_count("ioctl:" + std::string(MEMREADOOB == 0xc0104d04 ? "0xc0104d04" : "0xc00c4d04")), 2);
}

TEST_F(RawIoTest, SpareReadFailuresReturnZero) {
  std::vector<uint8_t> buf(300);
  const std::string buf_hex = hex(buf.data());
  std::string item_hex = hex(item());
  // The order of the cases matters, because an attribute set by one stays in force for the next.
  // 512 spare bytes exceed the buffer and fail the parameter check. 100 fit the buffer, so the
  // request goes out, and the kernel refuses it on the last page. The offset kPartSize - 1 is
  // rounded down to that page, 0xff800.
  const struct {
    std::function<void()> arrange;
    int id;
    uint32_t offset;
    void* buf;
    uint32_t len;
    // A callable, because reopen() in arrange gives the item a new address. The text must be built
    // after arrange has run.
    std::function<std::string()> message;
  } cases[] = {
      {nullptr, 4, 0, buf.data(), 16, [&] { return "ReadSpare Invaild Param,Id=4,Item=0x0,Offset=0x0,Buf=0x" + buf_hex + ",Len=16"; }},
      {nullptr, kId, 0, nullptr, 16, [&] { return "ReadSpare Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Buf=0x0,Len=16"; }},
      {nullptr, kId, 0, buf.data(), 0,
       [&] { return "ReadSpare Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Buf=0x" + buf_hex + ",Len=0"; }},
      // A spare area beyond the 256-byte buffer is refused, not overrun.
      {[&] { flash.set_attribute(kId, "oobsize", "512\n"); reopen(); }, kId, 0, buf.data(), 16,
       [&] { return "ReadSpare Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Buf=0x" + buf_hex + ",Len=16"; }},
      // The kernel refuses a spare read running past the last page.
      {[&] { flash.set_attribute(kId, "oobsize", "100\n"); reopen(); }, kId, kPartSize - 1, buf.data(), 16,
       [] { return std::string("ReadSpare,erase,Addr=0xff800,err=Invalid argument"); }},
  };
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    uint32_t result = 1;
    std::string out = output_of([&] { result = Mtd_ReadSpare(c.id, c.offset, c.buf, c.len); });
    EXPECT_EQ(result, 0u) << c.message();
    EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", c.message(), "Mtd_ReadSpare")));
  }
  EXPECT_EQ(mtd_count("ioctl"), 1) << "only the last case reached the kernel";
}

// ---- emptiness ----

TEST_F(RawIoTest, DataIsEmptyWhenEveryByteIs0xFF) {
  // Nine bytes are whole words plus one left over. Index 8 is that last byte, and 3 and 4 lie on
  // both sides of a 4-byte border.
  std::vector<uint8_t> bytes = erased(9);
  // Zero bytes count as empty even without a buffer, while a null buffer with a length does not.
  EXPECT_EQ(Mtd_IsDataEmpty(nullptr, 0), 1);
  EXPECT_EQ(Mtd_IsDataEmpty(bytes.data(), 9), 1);
  EXPECT_EQ(Mtd_IsDataEmpty(nullptr, 9), 0);
  for (size_t at : {0u, 3u, 4u, 8u}) {  // in a whole word, and in the rest
    bytes = erased(9);
    // 0xFE has a single bit cleared, the smallest difference from an erased byte.
    bytes[at] = 0xFE;
    EXPECT_EQ(Mtd_IsDataEmpty(bytes.data(), 9), 0) << at;
  }
}

TEST_F(RawIoTest, FlashIsEmptyWhenTheRangeReadsAllErasedInAsFewReadsAsItsBufferAllows) {
  // One read up to an erase block, into a buffer the item keeps: made at
  // the first need, none per call after.
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 10000), 1);
  EXPECT_EQ(mtd_count("pread"), 1);
  // Taken after the first call, since that one creates the kept buffer. The next range is longer
  // than a block and still must not allocate.
  const long allocations = board->allocation_count();
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 2 * kBlock + 100), 1);
  // 2 * 131072 + 100 bytes are read as 131072, 131072 and 100, hence three more reads.
  EXPECT_EQ(mtd_count("pread"), 1 + 3);
  EXPECT_EQ(board->allocation_count(), allocations);
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 0), 1);

  std::vector<uint8_t> page = erased(kPage);
  // Byte 9000 of the partition is byte 9000 - 8192 = 808 of page 4. A check of 10000 bytes
  // includes it, while one of 9000 ends at byte 8999, just before it.
  page[9000 - 4 * kPage] = 0x7F;
  preset(4 * kPage, page);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_IsEmpty(kId, 0, 10000), 0); });
  EXPECT_EQ(out, "") << "programmed flash is no error";
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 9000), 1);

  // A failed read returns 0, the same as programmed flash. Only the two log lines, one from the
  // read and one from the check, tell the cases apart.
  out = output_of([&] { EXPECT_EQ(Mtd_IsEmpty(kId, kPartSize - kPage, 2 * kPage), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLogStarting("ERR", "Read,read error,pos=0xff800,err=", "Mtd_Read"),
                                         IsLogStarting("ERR", "IsEmpty,read error,pos=0xff800,err=", "Mtd_IsEmpty")));
}

TEST_F(RawIoTest, AnItemWithoutAKeptBufferChecksThroughItsOwnOrWithoutHeapMemoryInStackPieces) {
  // An item the application added keeps no buffer.
  ASSERT_EQ(Mtd_Close(kId), 1);
  MtdItem own{};
  own.fd = board->open("/dev/mtd3", O_RDWR | O_CLOEXEC, 0);
  // Success is 0 here, unlike the calls around it, which return 1.
  ASSERT_EQ(Mtd_GetPartInfoByIndex(kId, &own.part), 0);
  ASSERT_EQ(Mtd_AddItem(&own), 1);
  const long allocations = board->allocation_count();
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 10000), 1);
  EXPECT_EQ(mtd_count("pread"), 1);
  // The one allocation is a buffer for this call. With no kept buffer to reuse, it is made anew
  // for the check.
  EXPECT_EQ(board->allocation_count(), allocations + 1);
  // Makes the next allocation fail. The check then falls back to a 4096-byte stack buffer and
  // reads 10000 bytes as 4096, 4096 and 1808, which is three reads, and still gives the right
  // answer.
  board->fail_allocation(1);
  EXPECT_EQ(Mtd_IsEmpty(kId, 0, 10000), 1);
  EXPECT_EQ(mtd_count("pread"), 1 + 3);
  // The item lives on this stack frame, so it must leave the unit's list before the test returns.
  // The test opened the descriptor itself and closes it itself, or TearDown would find it left
  // behind.
  EXPECT_EQ(Mtd_DelItem(&own), 1);
  board->close(own.fd);
}

// ---- writes ----

TEST_F(RawIoTest, AllErasedDataIsNotWritten) {
  // The page under the range is programmed on purpose. If the data were compared with the flash or
  // written, the result or the counts below would differ.
  auto programmed = pattern(kPage, 5);
  preset(0, programmed);
  auto data = erased(2 * kPage);
  uint32_t result = 0;
  std::string out = output_of([&] { result = Mtd_Write(kId, 0, data.data(), 2 * kPage); });
  // The full length is returned although the flash keeps its old pattern, so this result does not
  // mean that the range reads as 0xFF.
  EXPECT_EQ(result, 2 * kPage);
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO",
                                               "DataEmpty no need to write,Id=3,Item=0x" + hex(item()) +
                                                   ",Offset=0x0,Data=0x" + hex(data.data()) + ",Len=4096",
                                               "Mtd_Write")));
  EXPECT_EQ(mtd_count("pread"), 0) << "not even the erase-state check runs";
  EXPECT_EQ(mtd_count("pwrite"), 0);
  EXPECT_EQ(page_on_flash(0), programmed);
}

TEST_F(RawIoTest, WritesIntoProgrammedPagesAreRefusedWithNothingWritten) {
  // The check covers whole pages, not just the bytes given. In the third case the data ends at
  // 2048 + 1024 = 3072, but its page runs to 4095, where the programmed byte sits. In the fourth
  // the data ends at 5120 and the byte is at 6143, the end of the last page touched.
  const struct {
    uint32_t programmed_at;  // one byte programmed here
    uint32_t offset;
    uint32_t len;
  } cases[] = {
      {0, 0, kPage},
      {kPage + 5, 0, 2 * kPage},
      {2 * kPage - 1, kPage, kPage / 2},        // in the padding of a partial page
      {3 * kPage - 1, kPage, kPage + kPage / 2},  // in the padding of the last page
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> page = erased(kPage);
    page[c.programmed_at % kPage] = 0x00;
    // Dividing and multiplying by kPage rounds down to the page start: 4095 becomes 2048.
    preset(c.programmed_at / kPage * kPage, page);
    auto data = pattern(c.len, 6);
    uint32_t result = 1;
    std::string out = output_of([&] { result = Mtd_Write(kId, c.offset, data.data(), c.len); });
    EXPECT_EQ(result, 0u) << c.programmed_at;
    EXPECT_THAT(lines_of(out),
                ElementsAre(IsLog("ERR",
                                  "MTD not Empty,Id=3,Item=0x" + hex(item()) + ",Offset=0x" + hex_value(c.offset) +
                                      ",Data=0x" + hex(data.data()) + ",Len=" + std::to_string(c.len),
                                  "Mtd_Write")));
    EXPECT_EQ(mtd_count("pwrite"), 0);
    EXPECT_EQ(page_on_flash(c.programmed_at / kPage * kPage), page);
    // The cases share one partition. Without this, byte 0 from the first case would also make the
    // second one fail, and its own byte at kPage + 5 would go untested.
    preset(c.programmed_at / kPage * kPage, erased(kPage));
  }
}

TEST_F(RawIoTest, OneAndAHalfPagesWriteAWholePageAndAPaddedOne) {
  auto data = pattern(kPage + kPage / 2, 7);
  // The result is the 3072 bytes given, not the 4096 bytes programmed with padding.
  std::string out = output_of([&] { EXPECT_EQ(Mtd_Write(kId, kPage, data.data(), data.size()), data.size()); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(page_on_flash(kPage), std::vector<uint8_t>(data.begin(), data.begin() + kPage));
  std::vector<uint8_t> padded(data.begin() + kPage, data.end());
  padded.resize(kPage, 0xFF);
  EXPECT_EQ(page_on_flash(2 * kPage), padded);
  // The spare keeps its free bytes erased; the ECC codes match the data.
  auto spare = spare_on_flash(kPage);
  EXPECT_EQ(std::vector<uint8_t>(spare.begin(), spare.begin() + 40), erased(40));
  std::vector<uint8_t> back(data.size());
  // The empty output matters as much as the data: codes that did not fit the data would show up
  // here as reported ECC errors.
  EXPECT_EQ(output_of([&] { EXPECT_EQ(Mtd_Read(kId, kPage, back.data(), back.size()), back.size()); }), "");
  EXPECT_EQ(back, data);
  EXPECT_EQ(mtd_count("pwrite"), 2) << "the whole page, then the padded one";
  EXPECT_EQ(mtd_count("pread"), 2) << "the erase-state read of both pages, the read back";
  EXPECT_EQ(mtd_count("lseek") + mtd_count("read") + mtd_count("write"), 0);
}

TEST_F(RawIoTest, WriteFailuresReturnZero) {
  auto data = pattern(kPage, 8);
  const std::string data_hex = hex(data.data());
  // The order matters here too. The fifth case makes programs fail and the sixth relies on that
  // still being so. The seventh turns it off again, so its refusal comes from the 8192-byte page
  // size alone. In the sixth, 1024 bytes are padded to a page, hence len=2048 in its message.
  const struct {
    std::function<void()> arrange;
    int id;
    uint32_t offset;
    const void* data;
    uint32_t len;
    std::function<std::string()> message;
  } cases[] = {
      {nullptr, 4, 0, data.data(), kPage,
       [&] { return "Write Invaild Param,Id=4,Item=0x0,Offset=0x0,Data=0x" + data_hex + ",Len=2048"; }},
      {nullptr, kId, 0, nullptr, kPage,
       [&] { return "Write Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Data=0x0,Len=2048"; }},
      {nullptr, kId, 0, data.data(), 0,
       [&] { return "Write Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Data=0x" + data_hex + ",Len=0"; }},
      {nullptr, kId, 100, data.data(), kPage,
       [] { return std::string("MtdWrite,Invaild Param,Addr=0x64,Len=0x800,Writesize=0x800,err="); }},
      {[&] { flash.chip().fail_programs(kSysInfoFirstBlock); }, kId, 0, data.data(), kPage,
       [] { return std::string("MtdWrite,write error,pos=0x0,len=2048,err=Input/output error"); }},
      {nullptr, kId, kPage, data.data(), kPage / 2,  // the padded page fails the same way
       [] { return std::string("MtdWrite,write error,pos=0x800,len=2048,err=Input/output error"); }},
      // Pages beyond the 4096-byte padding buffer are refused, not overrun.
      {[&] { flash.chip().fail_programs(kSysInfoFirstBlock, 0); flash.set_attribute(kId, "writesize", "8192\n"); reopen(); },
       kId, 0, data.data(), kPage, [] { return std::string("MtdWrite,Invaild Param,Addr=0x0,Len=0x800,Writesize=0x2000,err="); }},
  };
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    uint32_t result = 1;
    std::string out = output_of([&] { result = Mtd_Write(c.id, c.offset, c.data, c.len); });
    EXPECT_EQ(result, 0u) << c.message();
    EXPECT_THAT(lines_of(out), ElementsAre(IsLogStarting("ERR", c.message(), "Mtd_Write")));
  }
  // Neither the refused nor the failed writes may leave anything programmed in the block.
  EXPECT_TRUE(flash.chip().block_erased(kSysInfoFirstBlock));
}

TEST_F(RawIoTest, WithoutADescriptorTheCallsReportFlashInitError) {
  // The real descriptor is kept and put back after the calls. Otherwise the close would not reach
  // it, and TearDown would find it still open.
  int fd = item()->fd;
  item()->fd = -1;
  auto data = pattern(16, 9);
  std::string out = output_of([&] {
    EXPECT_EQ(Mtd_Write(kId, 0, data.data(), 16), 0u);
    EXPECT_EQ(Mtd_Erase(kId, 0, kBlock), 0);
    EXPECT_EQ(Mtd_WiteWithSpare(kId, 0, data.data(), 16, nullptr, 0), 0);
  });
  item()->fd = fd;
  // Three calls give four lines, because Mtd_WiteWithSpare logs its arguments before it looks at
  // the descriptor.
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "Flash Init Error", "Mtd_Write"),
                                         IsLog("ERR", "Flash Init Error", "Mtd_Erase"),
                                         IsLog("INFO", "WiteWithSpare,addr=0x0,len=0x10-0x0", "Mtd_WiteWithSpare"),
                                         IsLog("ERR", "Flash Init Error", "Mtd_WiteWithSpare")));
}

// ---- page and spare writes ----

TEST_F(RawIoTest, PageWithSpareGoesInOneRequest) {
  auto data = pattern(100, 10);
  auto spare = pattern(16, 11);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, kPage, data.data(), 100, spare.data(), 16), 1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO", "WiteWithSpare,addr=0x800,len=0x64-0x10", "Mtd_WiteWithSpare")));
  std::vector<uint8_t> page = data;
  page.resize(kPage, 0xFF);
  EXPECT_EQ(page_on_flash(kPage), page);
  // Spare bytes 0-39: the 16 given, then erased; 40-63 hold the ECC codes.
  std::vector<uint8_t> spare_page = spare;
  spare_page.resize(40, 0xFF);
  auto on_flash = spare_on_flash(kPage);
  EXPECT_EQ(std::vector<uint8_t>(on_flash.begin(), on_flash.begin() + 40), spare_page);
  // The caller supplied none of these 24 bytes. That they are not erased shows that ECC codes were
  // generated for the padded page.
  EXPECT_NE(std::vector<uint8_t>(on_flash.begin() + 40, on_flash.end()), erased(24));
  EXPECT_EQ(mtd_count("ioctl:0xc0304d18"), 1);
  // Data and spare must travel together; a separate data write would be counted here.
  EXPECT_EQ(mtd_count("pwrite") + mtd_count("write"), 0);
  // The block still alive is the one from Mtd_Open. A one-page check does not need the kept
  // buffer, which would otherwise be a second live block.
  EXPECT_EQ(board->live_allocations(), 1u) << "the page buffer is released";
}

TEST_F(RawIoTest, SpareOnlyWritesGoToThePageStart) {
  auto spare = pattern(8, 12);
  // kPage + 300 = 2348 = 0x92c. The log line shows the offset as given, while the spare bytes land
  // at the start of that page's spare area.
  std::string out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, kPage + 300, nullptr, 0, spare.data(), 8), 1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO", "WiteWithSpare,addr=0x92c,len=0x0-0x8", "Mtd_WiteWithSpare")));
  std::vector<uint8_t> spare_page = spare;
  // Padded to all 64 bytes, not 40: a write of spare bytes alone adds no ECC codes, so the rest of
  // the area stays erased.
  spare_page.resize(kSpare, 0xFF);
  EXPECT_EQ(spare_on_flash(kPage), spare_page);
  EXPECT_EQ(page_on_flash(kPage), erased(kPage));
  EXPECT_EQ(mtd_count("ioctl:" + std::string(MEMWRITEOOB == 0xc0104d03 ? "0xc0104d03" : "0xc00c4d03")), 1);

  // Data of length 0 and no spare bytes: nothing to write, and no error.
  output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, 0, spare.data(), 0, nullptr, 5), 1); });
  EXPECT_EQ(mtd_count("ioctl"), 1);
}

TEST_F(RawIoTest, PageWithSpareFailuresReturnZero) {
  auto data = pattern(kPage + 1, 13);
  auto spare = pattern(kSpare + 1, 14);
  const std::string data_hex = hex(data.data()), spare_hex = hex(spare.data());
  // Builds the parameter message from the item's current address. Plain strings are enough in this
  // table, since no case reopens the partition.
  auto invalid = [&](int id, const std::string& d, const std::string& s, uint32_t dl, uint32_t sl) {
    return "WiteWithSpare Invaild Param,Id=" + std::to_string(id) + ",Item=0x" + (id == kId ? hex(item()) : "0") +
           ",Offset=0x0,Data=0x" + d + "-0x" + s + ",Len=" + std::to_string(dl) + "-" + std::to_string(sl);
  };
  // The last case is refused for its data length, one byte more than a page. It shares the message
  // of the case before, which prints only the spare sizes: 64 available and 16 asked for.
  const struct {
    int id;
    const void* data;
    uint32_t data_len;
    const void* spare;
    uint32_t spare_len;
    std::string message;
  } cases[] = {
      {kId, nullptr, 10, nullptr, 10, invalid(kId, "0", "0", 10, 10)},
      {kId, data.data(), 0, spare.data(), 0, invalid(kId, data_hex, spare_hex, 0, 0)},
      {kId, data.data(), 0, nullptr, 0, invalid(kId, data_hex, "0", 0, 0)},
      {4, data.data(), 10, nullptr, 0, invalid(4, data_hex, "0", 10, 0)},
      {kId, data.data(), 10, spare.data(), kSpare + 1, "WiteWithSpare Invaild Param,SpareSize=64-65"},
      {kId, data.data(), kPage + 1, spare.data(), 16, "WiteWithSpare Invaild Param,SpareSize=64-16"},
  };
  for (const auto& c : cases) {
    int result = 1;
    std::string out = output_of([&] { result = Mtd_WiteWithSpare(c.id, 0, c.data, c.data_len, c.spare, c.spare_len); });
    EXPECT_EQ(result, 0) << c.message;
    auto lines = lines_of(out);
    // Has to stop the test on a mismatch, because lines[1] is read next. The first line is the one
    // that logs the arguments.
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_THAT(lines[1], IsLog("ERR", c.message, "Mtd_WiteWithSpare"));
  }
  EXPECT_EQ(mtd_count("ioctl"), 0);
  EXPECT_EQ(board->live_allocations(), 1u);
}

TEST_F(RawIoTest, PageWithSpareIntoProgrammedFlashOrFailingFlash) {
  auto data = pattern(100, 15);
  auto spare = pattern(16, 16);
  std::vector<uint8_t> page = erased(kPage);
  page[kPage - 1] = 0;  // behind the data, but in the page it programs
  preset(0, page);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, 0, data.data(), 100, spare.data(), 16), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO", "WiteWithSpare,addr=0x0,len=0x64-0x10", "Mtd_WiteWithSpare"),
                                         IsLog("ERR",
                                               "MTD not Empty,Id=3,Item=0x" + hex(item()) + ",Offset=0x0,Data=0x" +
                                                   hex(data.data()) + ",Len=100",
                                               "Mtd_WiteWithSpare")));

  // A failing program: the one message printed bare.
  flash.chip().fail_programs(kSysInfoFirstBlock);
  out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, kPage, data.data(), 100, spare.data(), 16), 0); });
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_THAT(lines[0], IsLog("INFO", "WiteWithSpare,addr=0x800,len=0x64-0x10", "Mtd_WiteWithSpare"));
  // Compared as a whole string, since this line has none of the [LOG] prefix, file or function
  // parts that IsLog expects.
  EXPECT_EQ(lines[1], "writewithSpare,erase,Addr=0x800,err=Input/output error");
  EXPECT_EQ(board->live_allocations(), 1u);

  // The first line shows the offset as given, 0x808, and the error shows the page start, 0x800.
  out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, kPage + 8, nullptr, 0, spare.data(), 16), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO", "WiteWithSpare,addr=0x808,len=0x0-0x10", "Mtd_WiteWithSpare"),
                                         IsLog("ERR", "ReadSpare,erase,Addr=0x800,err=Input/output error",
                                               "Mtd_WiteWithSpare")));

  // Programs work again from here on, so the failed allocation is the only reason left for the
  // next call to return 0.
  flash.chip().fail_programs(kSysInfoFirstBlock, 0);
  board->fail_allocation(1);
  out = output_of([&] { EXPECT_EQ(Mtd_WiteWithSpare(kId, kPage, data.data(), 100, spare.data(), 16), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("INFO", "WiteWithSpare,addr=0x800,len=0x64-0x10", "Mtd_WiteWithSpare"),
                                         IsLog("ERR", "malloc Error", "Mtd_WiteWithSpare")));
  // The page was the target of the failed program and the failed spare write as well, so this also
  // shows that neither left anything behind.
  EXPECT_TRUE(flash.chip().page_erased(sys_info_page(kPage)));
}

// ---- erases ----

TEST_F(RawIoTest, EraseStopsAtTheFirstFailingBlock) {
  auto data = pattern(kPage, 17);
  for (uint32_t block = 0; block < 3; ++block) preset(block * kBlock, data);
  // The chip counts its own blocks: partition block 1, at 0x20000, is chip block 5.
  flash.chip().fail_erases(kSysInfoFirstBlock + 1);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_Erase(kId, 0, 3 * kBlock), 0); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "EraseBlock,erase failure,Addr=0x20000,EraseSize=0x20000,err=Input/output error",
                                               "Mtd_Erase")));
  // The 0 returned does not mean that nothing changed: blocks before the failing one are already
  // erased and are not restored.
  EXPECT_TRUE(flash.chip().block_erased(kSysInfoFirstBlock));
  EXPECT_EQ(page_on_flash(kBlock), data);
  EXPECT_EQ(page_on_flash(2 * kBlock), data) << "blocks after the failing one are not tried";
  // One request for block 0 and one for the failing block 1.
  EXPECT_EQ(mtd_count("ioctl:0x40084d02"), 2);

  flash.chip().fail_erases(kSysInfoFirstBlock + 1, 0);
  EXPECT_EQ(Mtd_Erase(kId, kBlock, 2 * kBlock), 1);
  EXPECT_TRUE(flash.chip().block_erased(kSysInfoFirstBlock + 1));
  EXPECT_TRUE(flash.chip().block_erased(kSysInfoFirstBlock + 2));
}

TEST_F(RawIoTest, EraseRefusesRangesThatAreNotWholeBlocks) {
  const std::string item_hex = hex(item());
  // 0xFFFE0000 + 0x40000 wraps to 0x20000 in 32 bits, which would look like an end inside the
  // partition. Start and length are both whole blocks there, so only a check that allows for the
  // wrap refuses it.
  const struct {
    int id;
    uint32_t offset;
    uint32_t len;
    std::string message;
  } cases[] = {
      {4, 0, kBlock, "Erase Invaild Param,Id=4,Item=0x0,Offset=0x0,Len=131072"},
      {kId, 0, 0, "Erase Invaild Param,Id=3,Item=0x" + item_hex + ",Offset=0x0,Len=0"},
      {kId, kPage, kBlock, "EraseBlock,Invaild Param,Addr=0x800,EraseSize=0x20000"},
      {kId, 0, kPage, "EraseBlock,Invaild Param,Addr=0x0,Size=0x800,EraseSize=0x20000"},
      {kId, 0xFFFE0000u, 2 * kBlock, "EraseBlock,Invaild Param,Addr=0xfffe0000,Size=0x40000,EraseSize=0x20000"},
      {kId, kPartSize + kBlock, kBlock, "EraseBlock,lseek error,pos=0xffffffff,addr=0x120000,err=Invalid argument"},
  };
  for (const auto& c : cases) {
    int result = 1;
    std::string out = output_of([&] { result = Mtd_Erase(c.id, c.offset, c.len); });
    EXPECT_EQ(result, 0) << c.message;
    EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", c.message, "Mtd_Erase")));
  }
  // All of these are refused before the first erase request, even the one that gets as far as
  // positioning.
  EXPECT_EQ(mtd_count("ioctl"), 0);
}

// ---- ranges that leave the partition ----

// A transfer or erase that starts inside the partition but ends past it
// (or wraps round in 32 bits) is refused before any request: the kernel
// would fill the buffer up to the end, or erase the blocks before it.
TEST_F(RawIoTest, RangesLeavingThePartitionAreRefusedBeforeAnyRequest) {
  const auto data = pattern(kPage, 5);
  // Programs a page in the last block, so that an erase of the part still inside the partition
  // would be noticed at the end.
  preset(kPartSize - kBlock, data);
  std::vector<uint8_t> buf(2 * kPage, 0xA5);
  // The wrapping read ends at 0x1000 + 0xFFFFF800, which is 0x800 in 32 bits. Its length is far
  // beyond the 4096 bytes of buf, so it must be refused before any request. The temporary pattern
  // in the write case lives until the call in the same expression has returned.
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    std::string message;
    const char* func;
  } cases[] = {
      {"read across the end", [&] { return Mtd_Read(kId, kPartSize - kPage, buf.data(), 2 * kPage); },
       "Read,read error,pos=0x" + hex_value(kPartSize - kPage) + ",err=Invalid argument", "Mtd_Read"},
      {"read whose end wraps", [&] { return Mtd_Read(kId, 0x1000, buf.data(), 0xFFFFF800u); },
       "Read,read error,pos=0x1000,err=Invalid argument", "Mtd_Read"},
      {"write across the end", [&] { return Mtd_Write(kId, kPartSize - kPage, pattern(2 * kPage, 9).data(), 2 * kPage); },
       "MtdWrite,Invaild Param,Addr=0x" + hex_value(kPartSize - kPage) + ",Len=0x1000,Writesize=0x800,err=Invalid argument",
       "Mtd_Write"},
      {"erase across the end", [&] { return static_cast<uint32_t>(Mtd_Erase(kId, kPartSize - kBlock, 2 * kBlock)); },
       "EraseBlock,Invaild Param,Addr=0x" + hex_value(kPartSize - kBlock) + ",Size=0x40000,EraseSize=0x20000",
       "Mtd_Erase"},
      {"page with spare at the end",
       [&] { return static_cast<uint32_t>(Mtd_WiteWithSpare(kId, kPartSize, data.data(), kPage, data.data(), 16)); },
       "WiteWithSpare Invaild Param,Id=3,Item=0x" + hex(item()) + ",Offset=0x" + hex_value(kPartSize) + ",Data=0x" +
           hex(data.data()) + "-0x" + hex(data.data()) + ",Len=2048-16",
       "Mtd_WiteWithSpare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one board and chip, so each is compared with the counts just before it.
    const long reads = mtd_count("pread"), writes = mtd_count("pwrite"), ioctls = mtd_count("ioctl");
    const long changes = flash.chip().erases() + flash.chip().programs();
    uint32_t result = 1;
    const std::string out = output_of([&] { result = c.call(); });
    EXPECT_EQ(result, 0u);
    // Contains, because Mtd_WiteWithSpare logs its arguments in a line of its own before the
    // error.
    EXPECT_THAT(lines_of(out), testing::Contains(IsLog("ERR", c.message, c.func)));
    EXPECT_EQ(mtd_count("pread"), reads);
    EXPECT_EQ(mtd_count("pwrite"), writes);
    EXPECT_EQ(mtd_count("ioctl"), ioctls);
    EXPECT_EQ(flash.chip().erases() + flash.chip().programs(), changes);
    EXPECT_EQ(buf, std::vector<uint8_t>(2 * kPage, 0xA5)) << "the buffer untouched";
  }
  EXPECT_EQ(page_on_flash(kPartSize - kBlock), data) << "the last block was not erased";
}

// ---- the erased check's kept buffer ----

// A board that runs a hook once, right after the first read of more than a
// stack buffer's worth from an MTD device: the moment another call on the
// same partition (another thread's) could want the kept buffer too.
class InterleavingBoard : public sim::Board {
 public:
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override {
    // The real read comes first, so the caller's buffer is already filled when the hook runs. Only
    // then could a second user of the same buffer spoil what the first is about to check.
    const ssize_t n = sim::Board::pread(fd, buf, len, off);
    if (hook && len > mtd::kPageBuffer && path_of(fd).rfind("/dev/mtd", 0) == 0) {
      // The hook is taken out and cleared before it runs, because it reads from the device itself
      // and would otherwise start itself again. A moved-from std::function is in an unspecified
      // state, hence the explicit nullptr.
      auto run = std::move(hook);
      hook = nullptr;
      run();
    }
    return n;
  }
  std::function<void()> hook;
};

// Two writes of more than 4 KiB check their ranges at the same time: the
// second finds the kept buffer taken and checks through one of its own, so
// the first still sees its own, erased range.
TEST(RawIoCheckBuffer, ASecondCallMeanwhileChecksThroughABufferOfItsOwn) {
  InterleavingBoard board;
  os::ScopedKernel scope(board);
  // The partition starts at chip block 0 here, so chip pages and partition pages have the same
  // numbers, without the shift that sys_info_page adds in the fixture.
  sim::NandFlash flash(board, sim::NandGeometry{.block_count = 8});
  flash.add_partition(3, "sys.info", 0, 8);
  ASSERT_EQ(Mtd_Open("sys.info"), kId);
  // 8192 bytes, more than the 4096-byte limit in pread above, so both writes set off the reads
  // that the hook waits for.
  constexpr uint32_t kLen = 4 * kPage;
  // The second write's range holds data: its check fails, having read that
  // data into whatever buffer it was given.
  for (uint32_t page = 0; page < 4; ++page) flash.chip().preset_page(kPagesPerBlock + page, pattern(kPage, 3));
  uint32_t second = 1;
  board.hook = [&] { second = Mtd_Write(kId, kBlock, pattern(kLen, 8).data(), kLen); };
  uint32_t first = 0;
  const auto data = pattern(kLen, 1);
  // Captured and dropped, since the refused second write logs an error. With a shared buffer, its
  // pattern would replace the 0xFF bytes the first write is about to check, and the first would be
  // refused too.
  output_of([&] { first = Mtd_Write(kId, 0, data.data(), kLen); });
  EXPECT_EQ(board.hook, nullptr) << "the second write ran during the first one's check";
  EXPECT_EQ(second, 0u) << "its range holds data";
  EXPECT_EQ(first, kLen) << "the first write's check saw only its own range";
  EXPECT_EQ(flash.chip().page_data(0)[0], data[0]);
  // There is no fixture to clean up, so the test closes the partition itself. The close has to
  // release both the item and its kept buffer for the count to reach 0.
  EXPECT_EQ(Mtd_Close(kId), 1);
  EXPECT_EQ(board.live_allocations(), 0u);
}

// ---- power cut ----

TEST_F(RawIoTest, PowerCutDuringAWriteAndWhatSurvivesTheReboot) {
  auto data = pattern(3 * kPage, 18);
  // The cut hits the second of the three pages: the first is complete, the second gets half its
  // data, the third is never reached.
  flash.chip().power_cut_after(2);
  std::string out = output_of([&] { EXPECT_EQ(Mtd_Write(kId, 0, data.data(), data.size()), 0u); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "MtdWrite,write error,pos=0x0,len=6144,err=Input/output error",
                                               "Mtd_Write")));
  EXPECT_EQ(Mtd_Close(kId), 1);

  flash.reboot();
  ASSERT_EQ(Mtd_Open("sys.info"), kId);
  std::vector<uint8_t> back(3 * kPage);
  out = output_of([&] { ASSERT_EQ(Mtd_Read(kId, 0, back.data(), back.size()), back.size()); });
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + kPage, data.begin()));
  // From byte 2048 + 1024 = 3072 to the end at 6144, 3072 bytes are still erased.
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + kPage + kPage / 2, back.end()), erased(kPage + kPage / 2));
  // The torn page got half its data and none of its ECC codes: each of its
  // four written steps reads as corrected or as lost, whatever the damage
  // looks like to the code.
  mtd_ecc_stats stats = flash.ecc_stats(kId);
  // An ECC step covers 2048 / 8 = 256 bytes, so the 1024 bytes that reached the torn page make
  // four steps.
  EXPECT_EQ(stats.corrected + stats.failed, 4u);
  // Corrected steps alone print nothing, so any output means that at least one step was lost.
  EXPECT_NE(out, "");
  EXPECT_EQ(Mtd_IsEmpty(kId, 2 * kPage, kPage), 1);
  // The erase has to come first: the first page and half of the second hold data, and a write into
  // programmed pages is refused.
  EXPECT_EQ(Mtd_Erase(kId, 0, kBlock), 1);
  EXPECT_EQ(Mtd_Write(kId, 0, data.data(), data.size()), data.size());
}

}  // namespace
}  // namespace kqhal::mtd_test
