// The NAND commands on boards with factory and grown bad blocks: erase and
// write skip them and land the data in the next good blocks, dump pads,
// skips or reads them, --no-skip-bad refuses before changing anything, the
// bad-block manager's own view applies through --bbm, and the map shows
// every block's kind at its place (checked through --json; its SVG is
// well-formed).
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

constexpr size_t kBlock = 131072;
constexpr size_t kPage = 2048, kSpare = 64;

// A board whose "raw" (chip blocks 12-63) has a factory-bad block 8 (chip
// block 20) and a block 10 (chip block 22) whose erases fail.
class BadBlockTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::remove_all(board_);
    Outcome r = kqhal({"sim", "init", board_, "--bad-block", "20", "--failing-erase", "22"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::string block_of(const std::string& image, size_t block) { return image.substr(block * kBlock, kBlock); }
};

TEST_F(BadBlockTest, EraseWriteAndDumpSkipBadBlocksAsTheMtdUtilitiesDo) {
  // Block 10's erase fails: the others are erased, the failure named.
  Outcome failing = on_board({"nand", "erase", "raw", "--force"});
  EXPECT_EQ(failing.code, 1);
  EXPECT_NE(failing.err.find("skipping bad block 8 at 0x00100000\n"), std::string::npos) << failing.err;
  EXPECT_NE(failing.err.find("kqhal: erase of block 10 at 0x00140000 of \"raw\" (/dev/mtd15) failed: Input/output error"),
            std::string::npos)
      << failing.err;
  // With --mark-bad, as nandwrite --markbad, block 10 becomes a grown bad
  // block and the erase succeeds; the manager's blocks 47-51 are left alone.
  json erased = json_of({"nand", "erase", "raw", "--force", "--mark-bad"});
  EXPECT_EQ(erased["skipped_blocks"], json::array({8}));
  EXPECT_EQ(erased["marked_bad"], json::array({10}));
  EXPECT_EQ(erased["left_alone"], json::array({47, 48, 49, 50, 51}));
  EXPECT_EQ(erased["erased_blocks"].size(), 45u);
  json info = json_of({"nand", "info", "raw"})["partitions"];
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["bad_blocks"], json::array({8, 10}));
  EXPECT_EQ(info[0]["bad_block_count"], 2) << "the count of the list beside it";
  // What mtdinfo shows, and what it does not: the spare bytes free for
  // users, the ECC's strength and step.
  const json shown = json::parse(R"({"mtd_type": "nand", "block_count": 52, "page_size": 2048, "subpage_size": 512,
      "spare_size": 64, "spare_available": 38, "ecc_strength": 1, "ecc_step_size": 256, "dev": "90:30",
      "writable": true, "bad_blocks_allowed": true})");
  for (const auto& [key, value] : shown.items()) EXPECT_EQ(info[0][key], value) << key;

  // Four blocks of data from block 7 land in 7, 9, 11 and 12.
  const std::string data = pattern(4 * kBlock, 1);
  fs::path in = file("four.bin", data);
  Outcome wrote = on_board({"--json", "nand", "write", "raw", "--offset", std::to_string(7 * kBlock), "-i", in, "--force"});
  ASSERT_EQ(wrote.code, 0) << wrote.err;
  EXPECT_EQ(json::parse(wrote.out)["blocks"], json::array({7, 9, 11, 12}));
  EXPECT_EQ(json::parse(wrote.out)["skipped_blocks"], json::array({8, 10}));
  EXPECT_NE(wrote.err.find("skipping bad block 10 at 0x00140000"), std::string::npos);

  // pad (the default): the partition's size, bad blocks as 0xFF.
  fs::path padded = work_ / "padded.img", skipped = work_ / "skipped.img", raw = work_ / "raw.img";
  Outcome dumped = on_board({"nand", "dump", "raw", "-o", padded});
  ASSERT_EQ(dumped.code, 0) << dumped.err;
  EXPECT_NE(dumped.err.find("padding bad block 8 at 0x00100000 with 0xff"), std::string::npos);
  const std::string image = slurp(padded);
  ASSERT_EQ(image.size(), 52 * kBlock);
  const size_t good[] = {7, 9, 11, 12};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(block_of(image, good[i]) == data.substr(i * kBlock, kBlock)) << good[i];
  for (size_t bad : {8, 10}) EXPECT_TRUE(block_of(image, bad) == std::string(kBlock, '\xff')) << bad;
  // skip: what nandwrite skipped, nanddump leaves out, so the data reads
  // back whole.
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--bad-blocks=skip", "-o", skipped}).code, 0);
  const std::string without = slurp(skipped);
  ASSERT_EQ(without.size(), 50 * kBlock);
  EXPECT_TRUE(without.substr(7 * kBlock, data.size()) == data);
  // dump: the bad blocks read as they are, their bad-block marker included.
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--bad-blocks", "dump", "--spare", "-o", raw}).code, 0);
  const std::string with_spare = slurp(raw);
  ASSERT_EQ(with_spare.size(), 52 * 64 * (kPage + kSpare));
  EXPECT_EQ(with_spare[8 * 64 * (kPage + kSpare) + kPage], '\0') << "block 8's marker";
  EXPECT_EQ(with_spare[7 * 64 * (kPage + kSpare) + kPage], '\xff') << "block 7 has none";
}

TEST_F(BadBlockTest, RefusalsChangeNothing) {
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--force", "--mark-bad"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::string block = std::to_string(kBlock);
  const Case cases[] = {
      {{"nand", "write", "raw", "--offset", std::to_string(7 * kBlock), "-i", file("two.bin", pattern(2 * kBlock, 2)),
        "--force", "--no-skip-bad"},
       "kqhal: block 8 at 0x00100000 of \"raw\" (/dev/mtd15) is bad and --no-skip-bad was given: nothing written"},
      {{"nand", "erase", "raw", "--offset", std::to_string(9 * kBlock), "--force", "--no-skip-bad"},
       "kqhal: block 10 at 0x00140000 of \"raw\" (/dev/mtd15) is bad and --no-skip-bad was given: nothing erased"},
      // From block 7 the good blocks below the manager's hold 38 blocks
      // (47 - 7 - 2 bad).
      {{"nand", "write", "raw", "--offset", std::to_string(7 * kBlock), "-i", file("big.bin", pattern(44 * kBlock, 3)),
        "--force"},
       "kqhal: the good blocks of \"raw\" (/dev/mtd15) from 0x000e0000 up to the bad-block manager's spare block 47 and "
       "table copies 48-51 hold 4980736 bytes; the data has 5767168 bytes: nothing written (--bbm goes through the "
       "manager; --manager-blocks changes them too, and the manager then forgets its remaps)"},
      {{"nand", "erase", "raw", "--bbm", "--mark-bad", "--force"},
       "kqhal: --mark-bad: not with --bbm (the manager replaces failing blocks itself)"},
  };
  auto before = stamps();
  for (const Case& c : cases) {
    Outcome r = on_board(c.args);
    EXPECT_NE(r.code, 0) << c.first_line;
    EXPECT_EQ(first_line(r.err), c.first_line);
  }
  EXPECT_EQ(stamps(), before);
}

TEST_F(BadBlockTest, ThroughTheManagerItsOwnViewApplies) {
  // Erasing through the manager: block 8 is bad in its view (the block
  // behind it is), block 10's failing erase moves it onto the spare.
  json erased = json_of({"nand", "erase", "raw", "--bbm", "--force"});
  EXPECT_EQ(erased["skipped_blocks"], json::array({8}));
  EXPECT_EQ(erased["remapped"], json::parse(R"([{"block": 10, "spare_block": 47, "entry": 0}])"));
  EXPECT_EQ(erased["erased_blocks"].size(), 46u);  // 47 logical blocks, one bad
  // Three blocks from block 9 land in 9, 10 (on the spare) and 11.
  const std::string data = pattern(3 * kBlock, 4);
  json wrote = json_of({"nand", "write", "raw", "--bbm", "--offset", std::to_string(9 * kBlock), "-i", file("d.bin", data),
                        "--force"});
  EXPECT_EQ(wrote["blocks"], json::array({9, 10, 11}));
  EXPECT_EQ(wrote["skipped_blocks"], json::array());
  fs::path logical = work_ / "logical.img", plain = work_ / "plain.img";
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--bbm", "-o", logical}).code, 0);
  const std::string through = slurp(logical);
  ASSERT_EQ(through.size(), 47 * kBlock);
  EXPECT_TRUE(through.substr(9 * kBlock, data.size()) == data);
  ASSERT_EQ(on_board({"nand", "dump", "raw", "-o", plain}).code, 0);
  EXPECT_TRUE(block_of(slurp(plain), 47) == data.substr(kBlock, kBlock)) << "the spare holds logical block 10";
  json info = json_of({"nand", "info", "--bbm"})["partitions"][2]["manager"];
  EXPECT_EQ(info["remapped"], json::parse(R"([{"block": 10, "spare_block": 47}])"));
  EXPECT_EQ(info["bad_blocks"], json::array({8}));
  EXPECT_EQ(info["generation"], 1);

  // The map: each kind at its place.
  json map = json_of({"nand", "map", "raw"})["partitions"];
  ASSERT_EQ(map.size(), 1u);
  const json& blocks = map[0]["blocks"];
  ASSERT_EQ(blocks.size(), 52u);
  std::map<size_t, std::string> expected = {{8, "bad"},           {9, "written"},     {10, "remapped"},
                                            {11, "written"},      {47, "spare_in_use"}, {48, "table_copy"},
                                            {49, "table_copy"},   {50, "table_copy"}, {51, "table_copy"}};
  for (size_t b = 0; b < 52; ++b) {
    const std::string kind = expected.count(b) ? expected[b] : "erased";
    EXPECT_EQ(blocks[b]["kind"], kind) << "block " << b;
    EXPECT_EQ(blocks[b]["offset"], b * kBlock);
  }
  EXPECT_EQ(blocks[10]["spare_block"], 47);
  EXPECT_EQ(blocks[47]["logical_block"], 10);
  for (size_t b = 48; b < 52; ++b) {
    EXPECT_EQ(blocks[b]["generation"], 1);
    EXPECT_EQ(blocks[b]["current"], true);
  }
  EXPECT_EQ(blocks[9]["ecc_failed"], 0);
  Outcome text = on_board({"nand", "map", "raw"});
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("     0  ........ BDRD.... ........ ........\n    32  ........ .......S TTTT\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  block 10: on spare block 47\n"), std::string::npos);
  EXPECT_EQ(text.out.find('\033'), std::string::npos) << "no colours off a terminal";
}

TEST_F(ToolTest, MapOfSysInfoShowsEachSlot) {
  ASSERT_EQ(on_board({"emrg", "set-flag", "1"}).code, 0);
  fs::path image = work_ / "sysinfo.img";
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", image}).code, 0);
  // Slot 3 erased; slot 5 rewritten with a copy whose payload lost a bit.
  std::string page = slurp(image).substr(0, kPage);
  page[200] ^= 0x01;
  for (const char* block : {"3", "5"})
    ASSERT_EQ(on_board({"nand", "erase", "sys.info", "--offset", std::to_string(std::stoul(block) * kBlock), "--length",
                        std::to_string(kBlock), "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "write", "sys.info", "--offset", std::to_string(5 * kBlock), "-i", file("p.bin", page),
                      "--force"}).code, 0);
  json map = json_of({"nand", "map", "sys.info"})["partitions"][0];
  EXPECT_EQ(map["current_slot"], 0);
  for (const json& b : map["blocks"]) {
    const int slot = b["block"];
    EXPECT_EQ(b["slot"], slot);
    if (slot == 3) {
      EXPECT_EQ(b["kind"], "erased");
    } else if (slot == 5) {
      EXPECT_EQ(b["kind"], "slot_invalid");
      EXPECT_EQ(b["crc_ok"], false);
      EXPECT_EQ(b["index"], 1);
    } else {
      EXPECT_EQ(b["kind"], "slot_valid") << slot;
      EXPECT_EQ(b["crc_ok"], true);
      EXPECT_EQ(b["index"], 1);
      EXPECT_EQ(b["current"], slot == 0);
    }
  }
  Outcome text = on_board({"nand", "map", "sys.info"});
  EXPECT_NE(text.out.find("     0  VVV.VCVV\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  block 0: slot 0, index 1, crc holds (current)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  block 5: slot 5, index 1, crc fails, not valid\n"), std::string::npos) << text.out;
}

// A plain erase or write of "raw" leaves the bad-block manager's spare and
// table blocks as they are: the remap table in force, the spare that holds
// a logical block, and what bbm show says of them.
TEST_F(BadBlockTest, PlainEraseAndWriteOfRawLeaveTheManagersBlocksAlone) {
  // Block 10's erase fails: the manager moves it onto spare block 47 and
  // stores its table; then data lands there through the manager.
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--bbm", "--force"}).code, 0);
  const std::string data = pattern(kBlock, 12);
  ASSERT_EQ(on_board({"nand", "write", "raw", "--bbm", "--offset", std::to_string(10 * kBlock), "-i", file("d.bin", data),
                      "--force"}).code, 0);
  // The block heals; a plain erase of the whole partition now succeeds.
  edit_board(board_, [](json& plan) { plan["failing_erases"] = json::array(); });
  const json table = json_of({"bbm", "show"});
  ASSERT_EQ(table["generation"], 1);
  auto manager_bytes = [&] {
    const std::string image = slurp(fs::path(board_) / "nand.img");
    return image.substr((12 + 47) * 64 * (kPage + kSpare), 5 * 64 * (kPage + kSpare));
  };
  const std::string kept = manager_bytes();
  Outcome erased = on_board({"nand", "erase", "raw", "--force"});
  ASSERT_EQ(erased.code, 0) << erased.err;
  EXPECT_EQ(first_line(erased.out), "erased 46 blocks of \"raw\" (/dev/mtd15) from 0x00000000, skipping 1 bad block, "
                                    "leaving the bad-block manager's blocks 47-51 alone");
  EXPECT_NE(erased.err.find("leaving blocks 47-51 of \"raw\" (/dev/mtd15) alone: they hold the bad-block manager's spare "
                            "block 47 and table copies 48-51 (--bbm goes through the manager; --manager-blocks changes "
                            "them too, and the manager then forgets its remaps)\n"),
            std::string::npos)
      << erased.err;
  EXPECT_EQ(json_of({"bbm", "show"}), table);
  EXPECT_TRUE(manager_bytes() == kept);
  fs::path logical = work_ / "logical.img";
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--bbm", "-s", std::to_string(10 * kBlock), "-l", std::to_string(kBlock), "-o",
                      logical}).code, 0);
  EXPECT_TRUE(slurp(logical) == data) << "logical block 10 still on its spare";
  // A plain write that would reach them, or an erase of them alone, is
  // refused before anything changes.
  auto before = stamps();
  Outcome write = on_board({"nand", "write", "raw", "--offset", std::to_string(46 * kBlock), "-i",
                            file("two.bin", pattern(2 * kBlock, 13)), "--force"});
  EXPECT_EQ(write.code, 1);
  EXPECT_NE(write.err.find("up to the bad-block manager's spare block 47 and table copies 48-51 hold 131072 bytes"),
            std::string::npos)
      << write.err;
  Outcome erase = on_board({"nand", "erase", "raw", "--offset", std::to_string(48 * kBlock), "--force"});
  EXPECT_EQ(erase.code, 1);
  EXPECT_EQ(first_line(erase.err), "kqhal: nothing erased: blocks 48-51 of \"raw\" (/dev/mtd15) are left alone, they "
                                   "hold the bad-block manager's spare block 47 and table copies 48-51 (--bbm goes "
                                   "through the manager; --manager-blocks changes them too, and the manager then forgets "
                                   "its remaps)");
  EXPECT_EQ(stamps(), before);
  // Named, they are erased: the manager's table is gone.
  json named = json_of({"nand", "erase", "raw", "--offset", std::to_string(47 * kBlock), "--manager-blocks", "--force"});
  EXPECT_EQ(named["erased_blocks"], json::array({47, 48, 49, 50, 51}));
  EXPECT_EQ(json_of({"bbm", "show"})["generation"], 0);
}

TEST_F(BadBlockTest, MapAsSvgIsWellFormedAndOnATerminalInColour) {
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--bbm", "--force"}).code, 0);
  fs::path svg = work_ / "map.svg";
  Outcome r = on_board({"nand", "map", "--svg", svg});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string check = "xmllint --noout '" + svg.string() + "'";
  EXPECT_EQ(system(check.c_str()), 0) << slurp(svg);
  const std::string doc = slurp(svg);
  size_t cells = 0;
  for (size_t at = doc.find("<title>block "); at != std::string::npos; at = doc.find("<title>block ", at + 1)) ++cells;
  EXPECT_EQ(cells, 4u + 8u + 52u) << "one cell per block of boot, sys.info and raw";
  EXPECT_NE(doc.find("<title>block 10: remapped onto a spare; on spare block 47</title>"), std::string::npos);
  Outcome coloured = on_terminal({"nand", "map", "raw"});
  ASSERT_EQ(coloured.code, 0);
  EXPECT_NE(coloured.out.find("\033[97;41mB\033[0m"), std::string::npos) << "block 8, bad, in red";
  EXPECT_NE(coloured.out.find("\033[97;45mR\033[0m remapped onto a spare (1)"), std::string::npos) << coloured.out;
}

TEST_F(ToolTest, MapCountsEccTroublePerBlockAsTheKernelReportsIt) {
  for (size_t block : {3, 5})
    ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", std::to_string(block * kBlock), "-i",
                        file("two.bin", pattern(2 * kPage, 10)), "--force"}).code, 0);
  // The flash wears in the field: page 0 of "raw" block 3 (chip block 15)
  // gets one flipped bit (the ECC corrects it), page 1 two in one ECC step
  // (it cannot); block 5 (chip block 17) only a corrected one.
  flip_bit(board_, 15 * 64 + 0, 10);
  flip_bit(board_, 15 * 64 + 1, 0);
  flip_bit(board_, 15 * 64 + 1, 1);
  flip_bit(board_, 17 * 64 + 1, 100);
  json blocks = json_of({"nand", "map", "raw"})["partitions"][0]["blocks"];
  EXPECT_EQ(blocks[3]["ecc_corrected"], 1);
  EXPECT_EQ(blocks[3]["ecc_failed"], 1);
  EXPECT_EQ(blocks[5]["ecc_corrected"], 1);
  EXPECT_EQ(blocks[5]["ecc_failed"], 0) << "a corrected bit flip is no failure";
  for (size_t b : {0, 2, 4, 46}) {
    EXPECT_EQ(blocks[b]["ecc_corrected"], 0) << b;
    EXPECT_EQ(blocks[b]["ecc_failed"], 0) << b;
  }
  // No table stored yet: the spare is free, the copies erased.
  EXPECT_EQ(blocks[47]["kind"], "spare_free");
  for (size_t b = 48; b < 52; ++b) {
    EXPECT_EQ(blocks[b]["kind"], "table_copy_invalid") << b;
    EXPECT_EQ(blocks[b]["written"], false) << b;
  }
  Outcome text = on_board({"nand", "map", "raw"});
  EXPECT_NE(text.out.find("  block 3: ECC 1 corrected, 1 failed\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  block 5: ECC 1 corrected, 0 failed\n"), std::string::npos) << text.out;
  // In the picture only a block that failed is outlined.
  fs::path svg = work_ / "map.svg";
  ASSERT_EQ(on_board({"nand", "map", "raw", "--svg", svg}).code, 0);
  const std::string doc = slurp(svg);
  auto cell_of = [&](const std::string& title) {
    const size_t at = doc.find("<title>" + title);
    return at == std::string::npos ? std::string() : doc.substr(doc.rfind("<rect", at), at - doc.rfind("<rect", at));
  };
  EXPECT_NE(cell_of("block 3: ").find("stroke="), std::string::npos);
  EXPECT_EQ(cell_of("block 5: ").find("stroke="), std::string::npos) << cell_of("block 5: ");
}

// As nanddump: each page whose read the ECC corrected or could not correct
// is reported with its offset and the statistics' delta, an uncorrectable
// one fails the dump (unless --ignore-ecc), and a raw read sees the cells
// as they are, counting nothing.
TEST_F(ToolTest, DumpReportsEveryPageTheEccCorrectedOrCouldNot) {
  const std::string data = pattern(2 * kPage, 11);
  ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", std::to_string(3 * kBlock), "-i", file("two.bin", data),
                      "--force"}).code, 0);
  flip_bit(board_, 15 * 64 + 0, 10);
  flip_bit(board_, 15 * 64 + 1, 0);
  flip_bit(board_, 15 * 64 + 1, 1);
  fs::path image = work_ / "raw.img";
  Outcome failing = on_board({"nand", "dump", "raw", "-o", image});
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.err,
            "ECC: 1 corrected bitflip(s) at offset 0x00060000\n"
            "ECC: 1 uncorrectable bitflip(s) at offset 0x00060800\n"
            "kqhal: 1 page of \"raw\" (/dev/mtd15) read with uncorrectable ECC errors (at 0x00060800): " +
                image.string() + " holds it as read (--ignore-ecc accepts them)\n");
  EXPECT_EQ(fs::file_size(image), 52 * kBlock) << "the dump is whole all the same";
  EXPECT_TRUE(slurp(image).substr(3 * kBlock, kPage) == data.substr(0, kPage)) << "the corrected page, corrected";
  Outcome as_json = on_board({"--json", "nand", "dump", "raw", "-o", image});
  EXPECT_EQ(as_json.code, 1);
  const json doc = json::parse(as_json.out);
  EXPECT_EQ(doc["ecc"]["corrected"], json::parse(R"([{"offset": 393216, "page": 192, "bitflips": 1}])"));
  EXPECT_EQ(doc["ecc"]["uncorrectable"], json::parse(R"([{"offset": 395264, "page": 193, "bitflips": 1}])"));
  EXPECT_EQ(doc["bytes"], 52 * kBlock);
  Outcome accepted = on_board({"nand", "dump", "raw", "--ignore-ecc", "-o", image});
  EXPECT_EQ(accepted.code, 0);
  EXPECT_EQ(first_line(accepted.out), "dumped 6815744 bytes (6.5 MiB) of \"raw\" (/dev/mtd15) into " + image.string() +
                                          ", 1 page corrected by the ECC, 1 page uncorrectable");
  // Raw: the flipped bit as it lies, nothing reported or counted.
  const json before = json_of({"nand", "info", "raw"})["partitions"][0];
  Outcome raw = on_board({"nand", "dump", "raw", "-n", "-s", std::to_string(3 * kBlock), "-l", std::to_string(kPage), "-o", image});
  EXPECT_EQ(raw.code, 0) << raw.err;
  EXPECT_EQ(raw.err, "");
  std::string flipped = data.substr(0, kPage);
  flipped[10] ^= 0x01;
  EXPECT_TRUE(slurp(image) == flipped);
  const json after = json_of({"nand", "info", "raw"})["partitions"][0];
  EXPECT_EQ(after["ecc_corrected"], before["ecc_corrected"]);
  EXPECT_EQ(after["ecc_failed"], before["ecc_failed"]);
}

// Where data goes: at the page asked for, also inside a block; an input
// exactly the partition's size fits it.
TEST_F(ToolTest, DataLandsAtThePageAskedForAndFillsAPartitionWhole) {
  const std::string page = pattern(kPage, 30);
  json wrote = json_of({"nand", "write", "raw", "--offset", "0x20800", "-i", file("page.bin", page), "--force"});
  EXPECT_EQ(wrote["data_offset"], 0x20800);
  EXPECT_EQ(wrote["blocks"], json::array({1}));
  fs::path back = work_ / "back.bin";
  ASSERT_EQ(on_board({"nand", "dump", "raw", "-s", "0x20000", "-l", std::to_string(2 * kPage), "-o", back}).code, 0);
  EXPECT_TRUE(slurp(back) == std::string(kPage, '\xff') + page) << "page 65, not the block's first";
  // "boot" holds 4 blocks: an image of exactly that size, from a file and
  // from a pipe, is written whole.
  const std::string image = pattern(4 * kBlock, 31);
  EXPECT_EQ(on_board({"nand", "write", "boot", "-i", file("boot.img", image), "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "erase", "boot", "--force"}).code, 0);
  Outcome piped = on_board({"nand", "write", "boot", "-i", "-", "--force"}, image);
  EXPECT_EQ(piped.code, 0) << piped.err;
  ASSERT_EQ(on_board({"nand", "dump", "boot", "-o", back}).code, 0);
  EXPECT_TRUE(slurp(back) == image);
}

// A skipped bad block moves the rest of a dump's range on by the bytes of
// the range it held, once; a length that ends inside a page ends the dump
// there (nanddump -s/-l as the vm tier's comparison runs it beside the
// tool). --skip-bad-blocks-to-start names the bad blocks it passes.
TEST_F(BadBlockTest, ASkippedBadBlockMovesTheRangeOnByWhatItHeldOfIt) {
  const std::string data = pattern(3 * kBlock, 34);
  ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", std::to_string(7 * kBlock), "-i", file("d.bin", data),
                      "--force"}).code, 0);
  // The data lands in blocks 7, 9 and 10, past the bad block 8.
  const std::string b7 = data.substr(0, kBlock), b9 = data.substr(kBlock, kBlock);
  struct Case {
    size_t offset, length;
    std::string expected;
  };
  const Case cases[] = {
      // From the bad block's start, one page: block 9's first.
      {8 * kBlock, kPage, b9.substr(0, kPage)},
      // Two pages before it and two after.
      {8 * kBlock - 2 * kPage, 4 * kPage, b7.substr(kBlock - 2 * kPage) + b9.substr(0, 2 * kPage)},
      // From inside it: block 9 from its start.
      {8 * kBlock + kPage, kPage, b9.substr(0, kPage)},
      // To a byte inside a page.
      {9 * kBlock + kPage, 100, b9.substr(kPage, 100)},
  };
  fs::path out = work_ / "range.bin";
  for (const Case& c : cases) {
    Outcome r = on_board({"nand", "dump", "raw", "--bad-blocks=skip", "-s", std::to_string(c.offset), "-l",
                          std::to_string(c.length), "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string got = slurp(out);
    EXPECT_EQ(got.size(), c.expected.size()) << c.offset << "+" << c.length;
    EXPECT_TRUE(got == c.expected) << c.offset << "+" << c.length;
    const size_t notices = std::count(r.err.begin(), r.err.end(), '\n');
    EXPECT_EQ(notices, c.offset / kBlock == 9 ? 0u : 1u) << r.err;
  }
  // Nine good blocks in: block 10, past the bad block 8, which is named.
  Outcome w = on_board({"nand", "write", "raw", "--skip-bad-blocks-to-start", "-s", std::to_string(9 * kBlock), "-i",
                        file("p.bin", pattern(kPage, 35)), "--force"});
  EXPECT_EQ(w.code, 1) << "block 10 holds data already";
  EXPECT_NE(w.err.find("skipping bad block 8 at 0x00100000 on the way to the start\n"), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("page 640 at 0x00140000 (block 10) is not erased"), std::string::npos) << w.err;
}

// --no-skip-bad refuses a range that meets a bad block, and only then: a
// bad block right after the range is not in it.
TEST_F(BadBlockTest, NoSkipBadLooksOnlyAtTheRange) {
  json erased = json_of({"nand", "erase", "raw", "--offset", std::to_string(7 * kBlock), "--blocks", "1", "--no-skip-bad",
                         "--force"});
  EXPECT_EQ(erased["erased_blocks"], json::array({7}));
  json wrote = json_of({"nand", "write", "raw", "--offset", std::to_string(7 * kBlock), "-i",
                        file("one.bin", pattern(kBlock, 32)), "--no-skip-bad", "--force"});
  EXPECT_EQ(wrote["blocks"], json::array({7}));
}

// A padded bad block takes the room of its pages with their spare bytes,
// so what follows it stays at its place in the dump.
TEST_F(BadBlockTest, APaddedBadBlockTakesItsPagesWithTheirSpareBytes) {
  const std::string data = pattern(kPage, 33);
  ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", std::to_string(9 * kBlock), "-i", file("p.bin", data), "--force"}).code, 0);
  const size_t record = kPage + kSpare, block_record = 64 * record;
  fs::path whole = work_ / "whole.img", range = work_ / "range.img";
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--spare", "--bad-blocks=pad", "-o", whole}).code, 0);
  const std::string image = slurp(whole);
  ASSERT_EQ(image.size(), 52 * block_record);
  EXPECT_TRUE(image.substr(8 * block_record, block_record) == std::string(block_record, '\xff'));
  EXPECT_TRUE(image.substr(9 * block_record, kPage) == data) << "block 9 where it lies";
  ASSERT_EQ(on_board({"nand", "dump", "raw", "--spare", "--bad-blocks=pad", "-s", std::to_string(8 * kBlock), "-l",
                      std::to_string(2 * kBlock), "-o", range}).code, 0);
  EXPECT_TRUE(slurp(range) == image.substr(8 * block_record, 2 * block_record));
}

// --mark-bad writes that run out of room say how much room is left for
// the data left, or that no block is left.
class WeakPageTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::remove_all(board_);
    // "raw" block 45 (chip block 57) and "boot" block 3 fail their first
    // page's programs.
    Outcome r = kqhal({"sim", "init", board_, "--failing-program", std::to_string(57 * 64), "--failing-program",
                       std::to_string(3 * 64)});
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(WeakPageTest, MarkBadWritesSayWhatRoomIsLeftOrThatNoBlockIs) {
  const fs::path three = file("three.bin", pattern(3 * kBlock, 34));
  Outcome full = on_board({"nand", "write", "raw", "--offset", std::to_string(44 * kBlock), "-i", three, "--mark-bad",
                           "--force"});
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(first_line(full.err), "write of page 2880 at 0x005a0000 (block 45) failed: Input/output error");
  EXPECT_NE(full.err.find("\nkqhal: the good blocks of \"raw\" (/dev/mtd15) from 0x005c0000 up to the bad-block manager's "
                          "spare block 47 and table copies 48-51 hold 131072 bytes; the data left has 262144 bytes: "
                          "nothing more written; 131072 bytes (128 KiB) of " + three.string() +
                          " were written before, into block 44 (--bbm goes through the manager; --manager-blocks changes "
                          "them too, and the manager then forgets its remaps)\n"),
            std::string::npos)
      << full.err;
  Outcome last = on_board({"--json", "nand", "write", "boot", "--offset", std::to_string(3 * kBlock), "-i",
                           file("one.bin", pattern(kBlock, 35)), "--mark-bad", "--force"});
  EXPECT_EQ(last.code, 1);
  const json doc = json::parse(last.out);
  EXPECT_EQ(doc["error"], "write of \"boot\" (/dev/mtd0) failed: no block left after block 3 at 0x00060000");
  EXPECT_EQ(doc["marked_bad"], json::array({3}));
  EXPECT_EQ(doc["written_bytes"], 0);
}

}  // namespace
}  // namespace kqhal_tool_test
