// Finding partitions by name in /proc/mtd and reading their sysfs attributes.
#include <stdio.h>
#include <string.h>

#include <string>

#include "mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

using ::testing::ElementsAre;

// The two sizes are fixed because the lookup tests depend on the number and the name alone. The
// text before the name is 25 characters long for a one-digit index and 26 for a two-digit one.
std::string proc_line(int index, const std::string& name) {
  char head[40];
  snprintf(head, sizeof head, "mtd%d: 00100000 00020000 \"", index);
  return head + name + "\"\n";
}

class PartIndexTest : public MtdTest {};

TEST_F(PartIndexTest, FirstLineWhoseNameStartsWithTheWantedNameWins) {
  // The first lines probe what counts as an entry. Nine hexadecimal digits exceed 32 bits and must
  // still parse, while the header, a size of "zz", a signed number and a number above 2147483647
  // must each be passed over without ending the search.
  flash.set_proc_mtd("dev:    size   erasesize  name\n"
                     "mtd0: 200000000 00020000 \"nand0\"\n"  // an 8 GiB chip
                     "mtd8: zz 00020000 \"bad\"\n"
                     "mtd-15: 00100000 00020000 \"signed\"\n"
                     "mtd+4: 00100000 00020000 \"signed\"\n"
                     // Numbers beyond int: read as "%d" they came out negative.
                     "mtd2147483648: 0 0 \"beyond\"\n"
                     "mtd33333333333333333333:0 0\"huge\"\n" +
                     proc_line(3, "rawdata") + proc_line(5, "raw") + proc_line(7, "sys.info") + proc_line(2, "raw"));
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"raw", 3},       {"rawdata", 3},  {"raw2", -1}, {"sys", 7},
      {"sys.info", 7},  {"sys.info.bak", -1}, {"dev", -1}, {"mtd", -1},
      {"nand0", 0},     {"bad", -1},          {"signed", -1}, {"beyond", -1}, {"huge", -1},
  };
  // The wanted name must be a prefix of the listed one, not the reverse. So "raw" stops at
  // "rawdata" (3) and never reaches the exact entry 5, "sys" finds 7, and "sys.info.bak" finds
  // nothing. "dev" and "mtd" occur only outside the quotes and do not match.
  for (const auto& c : cases) {
    int index = 0;
    std::string out = output_of([&] { index = Mtd_GetPartIndex(c.name); });
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(out, "") << "a name not listed is no error to report";
  }
}

TEST_F(PartIndexTest, OnlyTheFirst2047BytesOfTheTableAreRead) {
  // Fillers up to byte 2017, then a line whose name is cut after "tail" by
  // the 2047-byte read, then a line wholly beyond it.
  std::string text = "dev:    size   erasesize  name\n";
  // The 26 holds just for two-digit numbers. The fillers start at 10 and the padding line ends up
  // as 67, so each line before the cut keeps that length.
  const std::string prefix = proc_line(10, "");  // 26 characters before the name, 2 after
  const size_t prefix_len = prefix.size() - 2;
  int index = 10;
  while (text.size() + prefix_len + 20 + 2 < 2017) text += proc_line(index++, "filler");
  text += proc_line(index++, std::string(2017 - text.size() - prefix_len - 2, 'p'));
  ASSERT_EQ(text.size(), 2017u);
  // The name starts at 2017 + 26 = 2043, so a read of 2047 bytes ends with its fourth letter, and
  // the closing quote is never seen.
  text += proc_line(99, "tailname") + proc_line(98, "late");
  ASSERT_EQ(text.substr(2043, 4), "tail");
  flash.set_proc_mtd(text);

  output_of([&] {
    EXPECT_EQ(Mtd_GetPartIndex("filler"), 10);
    // The index was advanced past the padding line, so index - 1 is that line's number, 67.
    EXPECT_EQ(Mtd_GetPartIndex("pp"), index - 1);
    EXPECT_EQ(Mtd_GetPartIndex("tail"), 99) << "the cut name still matches its prefix";
    EXPECT_EQ(Mtd_GetPartIndex("tailname"), -1);
    EXPECT_EQ(Mtd_GetPartIndex("late"), -1);
  });
  EXPECT_EQ(board->count("/proc/mtd", "read"), 5) << "one read per lookup";
}

TEST_F(PartIndexTest, InvalidNamesAndUnreadableTablesAreReported) {
  // The message shows the pointer's address, so the call and the expectation must use the same
  // pointer. Two equal literals need not share one address.
  const char* empty = "";
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartIndex(nullptr), -1); })),
              ElementsAre(IsLog("ERR", "GetPartIndex,Invaild Param,Name=0x0", "Mtd_GetPartIndex")));
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartIndex(empty), -1); })),
              ElementsAre(IsLog("ERR", "GetPartIndex,Invaild Param,Name=0x" + hex(empty), "Mtd_GetPartIndex")));

  // The missing node makes the open fail. The directory put at the same path afterwards lets the
  // open succeed, so the read branch is reached, and the descriptor count at the end covers its
  // cleanup.
  board->remove_node("/proc/mtd");
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartIndex("raw"), -1); })),
              ElementsAre(IsLog("ERR", "GetPartIndex,open proc_mtd error,Name=raw", "Mtd_GetPartIndex")));
  board->make_dir("/proc/mtd");  // opens, but reading fails
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartIndex("raw"), -1); })),
              ElementsAre(IsLog("ERR", "GetPartIndex,read proc_mtd error,ret=-1", "Mtd_GetPartIndex")));
  EXPECT_EQ(board->open_descriptors(), 0u);
}

class AttributeTest : public MtdTest {};

TEST_F(AttributeTest, TextMustFitInTheBufferLengthMinusOne) {
  // With a buffer of 16, a text of 15 fits and one of 16 is refused. The last row is no refusal:
  // the read stops at 127 bytes, which fit in 128, so a text of 200 is cut without an error.
  const struct {
    int buf_len;
    size_t text_len;
    int result;
  } cases[] = {
      {16, 15, 15}, {16, 16, -1}, {1, 1, -1}, {2, 1, 1}, {128, 127, 127},
      {128, 200, 127},  // only 127 bytes are read
  };
  for (const auto& c : cases) {
    flash.set_attribute(3, "name", std::string(c.text_len, 'a'));
    // The buffer is larger than the lengths passed in, and the Z fill shows whether anything was
    // written behind the text. Callers that want a C string must add the terminator themselves.
    char buf[300];
    memset(buf, 'Z', sizeof buf);
    int result = 0;
    std::string out = output_of([&] { result = Mtd_ReadPartInfoItem(3, "name", buf, c.buf_len); });
    EXPECT_EQ(result, c.result) << c.buf_len << "/" << c.text_len;
    if (c.result > 0) {
      EXPECT_EQ(std::string(buf, static_cast<size_t>(c.result)), std::string(static_cast<size_t>(c.result), 'a'));
      EXPECT_EQ(buf[c.result], 'Z') << "no terminator is added";
      EXPECT_EQ(out, "");
    } else {
      // The whole output is matched as a single line, so a second message would fail the check
      // too. In the refused rows the text is below the 127-byte limit, so nbytes is its full
      // length.
      EXPECT_TRUE(is_log_line(out, "ERR",
                              "ReadPartInfoItem,buf not enough,nbytes=" + std::to_string(c.text_len) +
                                  ",BufLen=" + std::to_string(c.buf_len),
                              "Mtd_ReadPartInfoItem"))
          << out;
    }
  }
}

TEST_F(AttributeTest, FailuresToReadAnAttributeAreReported) {
  char buf[64] = {};
  flash.remove_attribute(3, "ecc_step_size");
  // An empty attribute opens but yields no bytes, which counts as a read error. The removed one
  // above fails earlier, at the open.
  flash.set_attribute(3, "oobsize", "");
  // A length of 0 is refused as a parameter before any file is opened, but -1 is not: there the
  // attribute is read first and then found not to fit. That is why the two rows expect different
  // messages.
  const struct {
    int index;
    const char* item;
    char* buf;
    int len;
    std::string message;
  } cases[] = {
      {3, nullptr, buf, 64, "ReadPartInfoItem,Invaild Param,Index=3,Item=(null),Buf=0x" + hex(buf) + ",BufLen=64"},
      {3, "size", nullptr, 64, "ReadPartInfoItem,Invaild Param,Index=3,Item=size,Buf=0x0,BufLen=64"},
      {3, "size", buf, 0, "ReadPartInfoItem,Invaild Param,Index=3,Item=size,Buf=0x" + hex(buf) + ",BufLen=0"},
      {3, "size", buf, -1, "ReadPartInfoItem,buf not enough,nbytes=8,BufLen=-1"},  // "1048576\n" is read first
      {3, "ecc_step_size", buf, 64, "ReadPartInfoItem,open Item error,Index=3,Item=ecc_step_size"},
      {9, "size", buf, 64, "ReadPartInfoItem,open Item error,Index=9,Item=size"},
      {3, "oobsize", buf, 64, "ReadPartInfoItem,read Item error,Index=3,Item=oobsize"},
  };
  for (const auto& c : cases) {
    int result = 0;
    std::string out = output_of([&] { result = Mtd_ReadPartInfoItem(c.index, c.item, c.buf, c.len); });
    EXPECT_EQ(result, -1) << c.message;
    EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", c.message, "Mtd_ReadPartInfoItem")));
  }
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(AttributeTest, NumbersAreReadAsDecimalOrAs0xHexadecimal) {
  // Both readers get the same text. The hexadecimal one insists on the 0x prefix, so "2048" fails
  // there. The decimal one takes the leading digits, so "0x400" gives 0. 3221225472 does not fit a
  // signed int and comes back negative with the bits 0xC0000000, which a caller must cast to
  // unsigned.
  const struct {
    const char* text;
    int decimal;
    int hexadecimal;
  } cases[] = {
      {"2048\n", 2048, -1},
      {"0x400\n", 0, 0x400},  // the decimal reading stops at the x
      {" 12\n", 12, -1},
      {"-5\n", -5, -1},
      {"3221225472\n", static_cast<int>(0xC0000000u), -1},  // sizes of 2 GiB and more keep their bits
      {"0xc0000000\n", 0, static_cast<int>(0xC0000000u)},
      {"99999999999\n", -1, -1},  // beyond 32 bits
      {"abc\n", -1, -1},
  };
  for (const auto& c : cases) {
    flash.set_attribute(3, "flags", c.text);
    std::string out = output_of([&] {
      EXPECT_EQ(Mtd_GetPartInfoIntItem(3, "flags"), c.decimal) << c.text;
      EXPECT_EQ(Mtd_GetPartInfoHexItem(3, "flags"), c.hexadecimal) << c.text;
    });
    // -1 in the table is a failed conversion, reported with the text read.
    bool int_logged = out.find("GetPartInfoIntItem,sscanf Item error,Index=3,buf=" + std::string(c.text)) !=
                      std::string::npos;
    bool hex_logged = out.find("GetMtdPartInfoHexItem,sscanf Item error,Index=3,buf=" + std::string(c.text)) !=
                      std::string::npos;
    // A decimal result of 0 from "0x400" is a success and must not be logged. No row has the text
    // "-1", so -1 stands for failure throughout this table, although a caller could not tell the
    // two apart by the value.
    EXPECT_EQ(int_logged, c.decimal == -1) << out;
    EXPECT_EQ(hex_logged, c.hexadecimal == -1) << out;
  }
}

TEST_F(AttributeTest, StringsKeepTheirNewlineAndMustFitTheDestination) {
  char name[8] = {};
  // The result is the text length with the newline, 4 for "raw\n", and does not count the
  // terminator.
  EXPECT_EQ(Mtd_GetPartInfoStringItem(15, "name", name, sizeof name), 4);
  EXPECT_STREQ(name, "raw\n");

  // Four bytes hold the text but not its terminator, so the call is refused. The destination is
  // cleared before the message is made, which is why Buf= is empty there instead of showing xyzw.
  char small[4] = {'x', 'y', 'z', 'w'};
  std::string out = output_of([&] { EXPECT_EQ(Mtd_GetPartInfoStringItem(15, "name", small, sizeof small), -1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "GetPartInfoStringItem,Invail Param,Index=15,Item=name,Buf=,BufLen=4",
                                               "Mtd_GetPartInfoStringItem")));
  EXPECT_EQ(std::string(small, 4), std::string(4, '\0')) << "the destination is cleared";

  // A destination of length 0 holds no text: the attribute is read first,
  // so a missing one is reported as such.
  out = output_of([&] { EXPECT_EQ(Mtd_GetPartInfoStringItem(15, "name", small, 0), -1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "GetPartInfoStringItem,Invail Param,Index=15,Item=name,Buf=,BufLen=0",
                                               "Mtd_GetPartInfoStringItem")));
  // With the attribute gone the inner reader fails before the length is judged. Its line is the
  // only one; the string function adds none of its own.
  flash.remove_attribute(15, "type");
  out = output_of([&] { EXPECT_EQ(Mtd_GetPartInfoStringItem(15, "type", small, 0), -1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "ReadPartInfoItem,open Item error,Index=15,Item=type",
                                               "Mtd_ReadPartInfoItem")));

  // The caller's buffer is shown, but never past its length.
  char unterminated[3] = {'a', 'b', 'c'};
  // The null item is refused before the destination is cleared, so the old content still shows.
  // The array has no terminator, and printing it must stop after its 3 bytes.
  out = output_of([&] { EXPECT_EQ(Mtd_GetPartInfoStringItem(15, nullptr, unterminated, 3), -1); });
  EXPECT_THAT(lines_of(out), ElementsAre(IsLog("ERR", "GetPartInfoStringItem,Invail Param,Index=15,Item=(null),Buf=abc,BufLen=3",
                                               "Mtd_GetPartInfoStringItem")));
}

class PartInfoTest : public MtdTest {};

TEST_F(PartInfoTest, RecordIsFilledFromTheLiveAttributes) {
  MtdPartInfo info;
  // Several expected values below are 0, so a zeroed record could hide a field that is never
  // filled. The 0xAA bytes prevent that.
  memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(Mtd_GetPartInfoByIndex(15, &info), 0);
  EXPECT_EQ(info.size, 52 * kBlock);
  EXPECT_EQ(info.subpagesize, 512u);
  EXPECT_EQ(info.writesize, kPage);
  EXPECT_EQ(info.erasesize, kBlock);
  EXPECT_EQ(info.numeraseregions, 0u);
  EXPECT_EQ(info.oobsize, kSpare);
  EXPECT_EQ(info.flags, 0x400u);
  EXPECT_STREQ(info.type, "nand\n");
  EXPECT_STREQ(info.name, "raw\n");
  EXPECT_EQ(info.index, 15u);
  EXPECT_EQ(info.offset, 12 * kBlock);
  // Linux gives MTD character devices major 90 and two minors for each partition, so mtd15 is
  // 90:30.
  EXPECT_EQ(info.dev_major, 90);
  EXPECT_EQ(info.dev_minor, 30);
  EXPECT_EQ(info.bad_blocks, 0u);
  EXPECT_EQ(info.bbt_blocks, 0u);
  EXPECT_EQ(info.ecc_failures, 0u);
  EXPECT_EQ(info.ecc_step_size, 256u);
  EXPECT_EQ(info.ecc_strength, 1u);
  EXPECT_EQ(info.bitflip_threshold, 1u);
  EXPECT_EQ(info.corrected_bits, 0u);
  EXPECT_EQ(board->open_descriptors(), 0u);
}

TEST_F(PartInfoTest, UnreadableAttributesStayAtMinusOneOrEmptyAndTheFillGoesOn) {
  flash.remove_attribute(15, "ecc_step_size");
  flash.remove_attribute(15, "type");
  flash.set_attribute(15, "bad_blocks", "7\n");
  flash.set_attribute(15, "dev", "90:300000\n");  // a minor too large for 16 bits
  MtdPartInfo info{};
  // The call returns 0 although two attributes are missing. Success here does not mean a complete
  // record, so a caller has to check the fields it needs.
  std::string out = output_of([&] { EXPECT_EQ(Mtd_GetPartInfoByIndex(15, &info), 0); });
  // The failed read gives -1, which an unsigned field holds as 0xFFFFFFFF. Text fields stay empty
  // instead.
  EXPECT_EQ(info.ecc_step_size, 0xFFFFFFFFu);
  EXPECT_STREQ(info.type, "");
  EXPECT_EQ(info.ecc_strength, 1u);
  EXPECT_STREQ(info.name, "raw\n");
  EXPECT_EQ(info.dev_major, 90);
  // The minor is cut to its low 16 bits: 300000 - 4 * 65536 = 37856. The log check below allows
  // two lines only, so this happens without a message.
  EXPECT_EQ(info.dev_minor, static_cast<uint16_t>(300000));
  EXPECT_EQ(info.bad_blocks, 7u) << "the dev numbers touch no other field";
  EXPECT_THAT(lines_of(out),
              ElementsAre(IsLog("ERR", "ReadPartInfoItem,open Item error,Index=15,Item=ecc_step_size", "Mtd_ReadPartInfoItem"),
                          IsLog("ERR", "ReadPartInfoItem,open Item error,Index=15,Item=type", "Mtd_ReadPartInfoItem")));

  // A "dev" that does not parse, or cannot be read, leaves both numbers 0
  // (the record is zeroed first); a part that parses is kept.
  const struct {
    const char* text;  // null: no attribute
    uint16_t major, minor;
  } devs[] = {{"garbage\n", 0, 0}, {"90\n", 90, 0}, {"90:x\n", 90, 0}, {nullptr, 0, 0}};
  for (const auto& dev : devs) {
    if (dev.text) {
      flash.set_attribute(15, "dev", dev.text);
    } else {
      flash.remove_attribute(15, "dev");
    }
    // Both numbers are preset to a value no row expects, so a 0 found afterwards was put there by
    // the call and is not left over from the round before.
    info.dev_major = info.dev_minor = 0x5A5A;
    // The output is dropped because ecc_step_size and type are still missing and are reported
    // again in each round.
    output_of([&] { EXPECT_EQ(Mtd_GetPartInfoByIndex(15, &info), 0); });
    EXPECT_EQ(info.dev_major, dev.major) << (dev.text ? dev.text : "no attribute");
    EXPECT_EQ(info.dev_minor, dev.minor) << (dev.text ? dev.text : "no attribute");
  }
}

TEST_F(PartInfoTest, InvalidArgumentsAreRefused) {
  MtdPartInfo info{};
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartInfoByIndex(-1, &info), -1); })),
              ElementsAre(IsLog("ERR", "GetPartInfoByIndex,Invaild Param,Index=-1,PartitionInfo=0x" + hex(&info),
                                "Mtd_GetPartInfoByIndex")));
  // The index is valid this time, so the null record alone causes the refusal.
  EXPECT_THAT(lines_of(output_of([&] { EXPECT_EQ(Mtd_GetPartInfoByIndex(3, nullptr), -1); })),
              ElementsAre(IsLog("ERR", "GetPartInfoByIndex,Invaild Param,Index=3,PartitionInfo=0x0",
                                "Mtd_GetPartInfoByIndex")));
}

TEST_F(PartInfoTest, EccStatisticsComeFromSysfs) {
  // The three counts differ, so a value stored in the wrong field would be noticed.
  flash.set_attribute(3, "corrected_bits", "5\n");
  flash.set_attribute(3, "ecc_failures", "2\n");
  flash.set_attribute(3, "bad_blocks", "1\n");
  flash.remove_attribute(3, "bbt_blocks");
  mtd_ecc_stats stats{};
  // As with the full record, one missing attribute does not fail the call: bbtblocks becomes
  // 0xFFFFFFFF and the result stays 0. Code that compares two sets of statistics must expect that
  // value.
  output_of([&] { EXPECT_EQ(Mtd_GetEccStatsByIndex(3, &stats), 0); });
  EXPECT_EQ(stats.corrected, 5u);
  EXPECT_EQ(stats.failed, 2u);
  EXPECT_EQ(stats.badblocks, 1u);
  EXPECT_EQ(stats.bbtblocks, 0xFFFFFFFFu);
  EXPECT_EQ(Mtd_GetEccStatsByIndex(3, nullptr), -1);
}

}  // namespace
}  // namespace kqhal::mtd_test
