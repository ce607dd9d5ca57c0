// The kqhal tool run as a program on simulated boards kept in directories:
// each subcommand's result (parsed back from --json), the exit codes, clear
// messages for bad input with the board left untouched, and state that one
// process writes and the next one sees.
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

// None of these runs names a board: `kqhal` adds no --board and the child drops KQHAL_BOARD. Help
// and version still give 0, and a usage error gives 2, not the 1 that a missing board gives.
TEST_F(ToolTest, HelpVersionAndUsageExitCodes) {
  Outcome help = kqhal({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("disks"), std::string::npos);
  Outcome sub_help = kqhal({"disk", "read", "--help"});
  EXPECT_EQ(sub_help.code, 0);
  EXPECT_NE(sub_help.out.find("--sector"), std::string::npos);
  Outcome version = kqhal({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_NE(version.out.find("kqhal 2."), std::string::npos);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"no-such-command"}, {"disk"}, {"disk", "read", "--no-such-option"}, {"nand", "dump"}}) {
    Outcome r = kqhal(args);
    // The first case is the empty command line, so args[0] may be read only after the empty()
    // check.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(ToolTest, ListsTheDefaultBoardsDisks) {
  json disks = json_of({"disks"})["disks"];
  std::map<std::string, json> by_node;
  // Keyed by node, the checks do not depend on the order of the list. Two entries for one node
  // would collapse into one and miss the count of 5.
  for (const json& d : disks) by_node[d["node"]] = d;
  ASSERT_EQ(by_node.size(), 5u) << disks.dump();
  EXPECT_EQ(by_node["/dev/sda"]["type"], 0x401);
  EXPECT_EQ(by_node["/dev/sda"]["type_text"], "0x401");
  EXPECT_EQ(by_node["/dev/sda"]["port"], 0);
  EXPECT_EQ(by_node["/dev/sdb"]["port"], 1);
  // /dev/sdc and /dev/sdd share port 3, so the port alone does not tell them apart; the product
  // text does.
  EXPECT_EQ(by_node["/dev/sdc"]["port"], 3);
  EXPECT_EQ(by_node["/dev/sdc"]["product"], "Multiple Reader");
  EXPECT_EQ(by_node["/dev/sdd"]["port"], 3);
  EXPECT_EQ(by_node["/dev/sdd"]["product"], "MicroSD/M2");
  EXPECT_EQ(by_node["/dev/mmcblk0"]["type"], 0x301);
  // 16 GiB is 17179869184 bytes, or 33554432 sectors of 512 bytes; the out-of-range case in the
  // bad input test starts at exactly that sector.
  EXPECT_EQ(by_node["/dev/sdb"]["size"], 16ull << 30);
  // Looking up a missing node with operator[] above would have added a null entry, which then
  // fails here as well.
  for (auto& [node, d] : by_node) {
    EXPECT_EQ(d["sector_size"], 512) << node;
    EXPECT_EQ(d["state"], 0) << node;
  }
  json info = json_of({"disk", "info", "--port", "1", "--type", "0x502"});
  EXPECT_EQ(info["device"]["node"], "/dev/sdb");
  EXPECT_EQ(info["fell_back"], false);
}

TEST_F(ToolTest, SectorsWrittenByOneProcessAreReadByTheNext) {
  std::string data;
  // 8192 bytes are 16 sectors of 512, the --count used for reading back. The multiplier is odd, so
  // each run of 256 bytes takes every byte value once, 0x00 and 0xff included.
  for (int i = 0; i < 8192; ++i) data.push_back(static_cast<char>(i * 13 + 1));
  fs::path in = file("in.bin", data), out = work_ / "out.bin";
  ASSERT_EQ(on_board({"disk", "write", "--node", "/dev/sdd", "--sector", "1000", "-i", in, "--force"}).code, 0);
  Outcome r = on_board({"disk", "read", "--node", "/dev/sdd", "--sector", "1000", "--count", "16", "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  // Compared inside EXPECT_TRUE, so a mismatch does not print kilobytes of binary data.
  EXPECT_TRUE(slurp(out) == data);
  // Only what was written takes room in the image.
  struct stat st{};
  // st_blocks counts units of 512 bytes whatever the file system's block size is. The limit is 1
  // MiB for 8 KiB of data, which leaves room for metadata but not for a fully allocated card.
  stat((fs::path(board_) / "disks" / "card1.img").c_str(), &st);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  // Erases sectors 1000 to 1007, the first half of what was written: 8 * 512 = 4096 bytes, the
  // point where the two comparisons below split the data.
  ASSERT_EQ(on_board({"disk", "erase", "--node", "/dev/sdd", "--sector", "1000", "--count", "8", "--force"}).code, 0);
  ASSERT_EQ(on_board({"disk", "read", "--node", "/dev/sdd", "--sector", "1000", "--count", "16", "-o", out}).code, 0);
  std::string back = slurp(out);
  // The library erases to ones; the sectors after the erased ones keep
  // their data.
  EXPECT_TRUE(back.substr(0, 4096) == std::string(4096, '\xff'));
  EXPECT_TRUE(back.substr(4096) == data.substr(4096));
}

TEST_F(ToolTest, BadInputIsRefusedClearlyAndChangesNothing) {
  // 100 bytes are not a whole sector, while 512 are exactly one: the refusal of good.bin can
  // therefore come only from the missing --force.
  fs::path odd = file("odd.bin", std::string(100, 'x')), good = file("good.bin", std::string(512, 'y'));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 2 is for a command line that is wrong by itself, a missing --force included; code 1 is
  // for one that only the board or the input file shows to be impossible. Port 9 is outside 0 to 4
  // and gives 2, while port 2 is a valid number with no such device and gives 1. Sector 33554432
  // is one past the last sector, 33554431.
  const Case cases[] = {
      {{"disk", "read", "--node", "/dev/sdq", "-o", "/dev/null"}, 1, "no storage device at /dev/sdq"},
      {{"disk", "info", "--port", "9", "--type", "0x501"}, 2, "--port: 0 to 4"},
      {{"disk", "info", "--port", "2", "--type", "0x501"}, 1, "no device of type 0x501 on port 2"},
      {{"disk", "info", "--port", "1"}, 2, "--port needs --type"},
      {{"disk", "read", "--node", "/dev/sdb", "--sector", "abc", "-o", "/dev/null"}, 2, "--sector: \"abc\" is not a number"},
      {{"disk", "read", "--node", "/dev/sdb", "--sector", "-1", "-o", "/dev/null"}, 2, "is not a number"},
      {{"disk", "write", "--node", "/dev/sdb", "-i", odd, "--force"}, 1, "holds 100 bytes, not a whole number of 512-byte sectors"},
      {{"disk", "write", "--node", "/dev/sdb", "-i", good}, 2, "add --force"},
      {{"disk", "erase", "--node", "/dev/sdb"}, 2, "add --force"},
      {{"disk", "read", "--node", "/dev/sdb", "--sector", "33554432", "-o", "/dev/null"}, 1,
       "sectors 33554432+1 lie outside the 33554432 sectors of /dev/sdb"},
      {{"exec", "stage", "0x1x"}, 2, "is not a number"},
      {{"emrg", "set-flag", "300"}, 2, "VALUE: 0 to 255"},
      {{"emrg", "set-ftp", "--host", "h", "--port", "70000"}, 2, "--port: 0 to 65535"},
      {{"nand", "dump", "no-such", "-o", "/dev/null"}, 1, "no NAND partition \"no-such\""},
  };
  // One snapshot covers all cases. It holds sizes and modification times in nanoseconds, so a save
  // that rewrites the same bytes shows up too, as does a file added or removed.
  auto before = stamps();
  for (const Case& c : cases) {
    Outcome r = on_board(c.args);
    // Each case needs at least two arguments, because the failure message reads args[1].
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(stamps(), before);
  Outcome missing = kqhal({"--board", (work_ / "none").string(), "disks"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no board in"), std::string::npos);
  // The fixture's SetUp already made a board in this directory; init has to refuse it instead of
  // replacing it.
  Outcome again = kqhal({"sim", "init", board_});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already holds a board"), std::string::npos);
}

TEST_F(ToolTest, NandPartitionsAndDumps) {
  json parts = json_of({"nand", "info"})["partitions"];
  ASSERT_EQ(parts.size(), 3u);
  // The place in the list is not the partition's index: "sys.info" comes second with index 3, and
  // "raw" third with index 15, the number in /dev/mtd15.
  EXPECT_EQ(parts[1]["name"], "sys.info");
  EXPECT_EQ(parts[1]["index"], 3);
  EXPECT_EQ(parts[1]["size"], 8 * 131072);
  EXPECT_EQ(parts[2]["name"], "raw");
  EXPECT_EQ(parts[2]["index"], 15);
  EXPECT_EQ(parts[2]["page_size"], 2048);
  EXPECT_EQ(parts[2]["spare_size"], 64);
  fs::path plain = work_ / "plain.img", spare = work_ / "spare.img";
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", plain}).code, 0);
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "--spare", "-o", spare}).code, 0);
  EXPECT_EQ(fs::file_size(plain), 8u * 131072);
  // 8 blocks of 64 pages, each 2048 data and 64 spare bytes: 1081344 bytes, against 1048576 for
  // the plain dump.
  EXPECT_EQ(fs::file_size(spare), 8u * 64 * (2048 + 64));
  // Nothing has been stored on this board yet, so the whole partition reads as erased flash, all
  // ones.
  EXPECT_TRUE(slurp(plain) == std::string(8 * 131072, '\xff'));
  // "sys.info" keeps passwords in the clear: a dump is its owner's alone,
  // also when it replaces a file others could read.
  fs::path shared = file("shared.img", "old");
  // The mode is set explicitly, since the one the file was created with depends on the umask of
  // whoever runs the tests.
  fs::permissions(shared, fs::perms(0644));
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", shared}).code, 0);
  for (const fs::path& p : {plain, spare, shared}) {
    // All permission bits are compared, so the mode must be exactly 0600; one extra bit fails.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
  }
}

TEST_F(ToolTest, NandWriteAndEraseReachTheFlashOfTheNextProcess) {
  std::string pages;
  // Two pages. 2048 is not a multiple of 251, so the second page starts with 40 where the first
  // starts with 0, and swapped pages would be noticed.
  for (int i = 0; i < 2 * 2048; ++i) pages.push_back(static_cast<char>(i % 251));
  fs::path in = file("pages.bin", pages), out = work_ / "raw.img";
  // 0x20000 is 131072, one erase block: the data goes to the start of block 1, which is page
  // 131072 / 2048 = 64, as the refusal below reports.
  ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", "0x20000", "-i", in, "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "dump", "raw", "-o", out}).code, 0);
  EXPECT_TRUE(slurp(out).substr(0x20000, pages.size()) == pages);
  // Writing over programmed pages is refused by the library; the message
  // names the page.
  Outcome over = on_board({"nand", "write", "raw", "--offset", "0x20000", "-i", in, "--force"});
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(first_line(over.err),
            "kqhal: write of \"raw\" (/dev/mtd15) refused: page 64 at 0x00020000 (block 1) is not erased: nothing written");
  // The erase covers the whole block, not just the two pages written, and the next dump must show
  // all 0x20000 bytes as ones.
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--offset", "0x20000", "--length", "0x20000", "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "dump", "raw", "-o", out}).code, 0);
  EXPECT_TRUE(slurp(out).substr(0x20000, 0x20000) == std::string(0x20000, '\xff'));
  // Offset 4096 is a multiple of the page size but not of the 131072-byte block, so it is valid
  // for a write and not for an erase.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"nand", "erase", "raw", "--offset", "4096", "--force"}, "--offset: a multiple of 131072"},
      {{"nand", "erase", "raw"}, "add --force"},
      {{"nand", "write", "raw", "-i", file("odd.bin", "abc"), "--force"}, "not a whole number of 2048-byte pages"},
  };
  for (const auto& [args, message] : refused) {
    Outcome r = on_board(args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

TEST_F(ToolTest, FactoryBadBlocksAndFaultsPersist) {
  fs::path dir = work_ / "faulty";
  ASSERT_EQ(kqhal({"sim", "init", dir, "--bad-block", "20", "--failing-read", "usb:5"}).code, 0);
  // Each round is a new process, so the bad block must come from the board's directory and not
  // from memory.
  for (int round = 0; round < 2; ++round) {
    Outcome r = kqhal({"--board", dir, "--json", "nand", "info"});
    ASSERT_EQ(r.code, 0) << r.err;
    // --bad-block counts blocks of the chip, while the list counts from the start of the
    // partition: chip block 20 is block 8 of "raw", which begins at chip block 12.
    EXPECT_EQ(json::parse(r.out)["partitions"][2]["bad_blocks"], json::array({8})) << "round " << round;
  }
  // Sector 4, right in front of the failing one, still reads: the fault does not spread to its
  // neighbour.
  EXPECT_EQ(kqhal({"--board", dir, "disk", "read", "--node", "/dev/sdb", "--sector", "4", "-o", "/dev/null"}).code, 0);
  // A transfer of sectors 3-6 names the sector that failed, not its first.
  Outcome failing =
      kqhal({"--board", dir, "disk", "read", "--node", "/dev/sdb", "--sector", "3", "--count", "4", "-o", "/dev/null"});
  EXPECT_EQ(failing.code, 1);
  // Sectors 3 and 4 arrive before sector 5 fails: 2 * 512 bytes, the 1 KiB in the message.
  EXPECT_EQ(first_line(failing.err),
            "kqhal: read of sector 5 of /dev/sdb failed: Input/output error; 2 sectors (1 KiB) before it went to /dev/null");
  EXPECT_EQ(kqhal({"sim", "init", work_ / "x", "--failing-read", "tape:1"}).code, 2);
}

// A board made to answer as a newer kernel says so in board.json and
// shows what that kernel shows (queue/dma_alignment); the default answers
// as the board's own 3.0 series.
TEST_F(ToolTest, InitTakesTheKernelTheBoardAnswersAs) {
  fs::path newer = work_ / "newer";
  ASSERT_EQ(kqhal({"sim", "init", newer, "--kernel", "6.1"}).code, 0);
  EXPECT_EQ(json::parse(slurp(newer / "board.json"))["kernel"], "6.1");
  EXPECT_EQ(slurp(newer / "tree/sys/block/sda/queue/dma_alignment"), "511\n");
  EXPECT_EQ(json::parse(slurp(fs::path(board_) / "board.json"))["kernel"], "3.0");
  // The attribute beside it shows that the queue directory exists, so the missing dma_alignment
  // below is not just a missing directory.
  EXPECT_TRUE(fs::exists(fs::path(board_) / "tree/sys/block/sda/queue/logical_block_size"));
  EXPECT_FALSE(fs::exists(fs::path(board_) / "tree/sys/block/sda/queue/dma_alignment"));
  // Only a series such as "6.1" is taken; a full release string is a usage error.
  Outcome refused = kqhal({"sim", "init", work_ / "y", "--kernel", "6.1.0-9-amd64"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("--kernel: a series from 3.0 on"), std::string::npos) << refused.err;
}

TEST_F(ToolTest, SysInfoWrittenOnTheBoardDecodesOfflineWithPasswordsMasked) {
  // Three processes change the same record one after another. The checks below look for all of
  // their values, so a later command that dropped an earlier one's fields would fail.
  ASSERT_EQ(on_board({"exec", "stage", "0x40000"}).code, 0);
  ASSERT_EQ(on_board({"emrg", "set-ftp", "--host", "ftp.example", "--port", "2121", "--user", "bob", "--password-stdin"},
                     "s3cr3t-pw\n").code, 0);
  ASSERT_EQ(on_board({"emrg", "set-desc", "/mnt/usb/update.desc"}).code, 0);
  json status = json_of({"exec", "status"});
  EXPECT_EQ(status["staged"], true);
  EXPECT_EQ(status["offset"], 0x40000);
  Outcome shown = on_board({"sysinfo", "show"});
  ASSERT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out.find("s3cr3t-pw"), std::string::npos);
  EXPECT_NE(shown.out.find("ftp.example port 2121, user \"bob\", password \"********\""), std::string::npos) << shown.out;
  json record = json_of({"sysinfo", "show"});
  EXPECT_EQ(record["param"]["emergency"]["desc_file"], "/mnt/usb/update.desc");
  EXPECT_EQ(record["param"]["emergency"]["ftp"]["password"], "********");
  EXPECT_EQ(json_of({"emrg", "show"})["ftp"]["port"], 2121);

  fs::path image = work_ / "sysinfo.img";
  ASSERT_EQ(on_board({"nand", "dump", "sys.info", "-o", image}).code, 0);
  // One slot damaged in the field: it no longer decodes as valid.
  {
    // The inner scope closes the stream, which writes the byte out before the decoding process
    // opens the image. The position is byte 200 of slot 2, as each slot fills one erase block of
    // 131072 bytes.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * 131072 + 200);
    f.put('\x55');
  }
  // Run without a board: the image file is all that decoding needs.
  Outcome decoded = kqhal({"--json", "sysinfo", "decode", image});
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  json slots = json::parse(decoded.out);
  ASSERT_EQ(slots["slots"].size(), 8u);
  // Exactly slot 2 must be invalid; damage in one slot leaves the other seven readable.
  for (const json& slot : slots["slots"]) EXPECT_EQ(slot["valid"], slot["slot"] != 2) << slot["slot"];
  EXPECT_EQ(slots["slots"][0]["index"], record["header"]["index"]);
  EXPECT_EQ(slots["slots"][0]["param"]["emergency"]["desc_file"], "/mnt/usb/update.desc");
  EXPECT_EQ(slots["slots"][0]["param"]["emergency"]["ftp"]["password"], "********");
  Outcome wrong = kqhal({"sysinfo", "decode", file("short.img", std::string(1000, '\0'))});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("not a whole number of 131072-byte erase blocks"), std::string::npos);
}

TEST_F(ToolTest, RecordTextsOfAnyBytesPrintEscapedAndAsValidJson) {
  // A record from the field may hold control characters and bytes that are
  // not UTF-8: the text output never passes an escape sequence on, and the
  // JSON output is still written and parses.
  ASSERT_EQ(on_board({"emrg", "set-desc", "/x\x1b[2J\xff\xfe"}).code, 0);
  Outcome shown = on_board({"sysinfo", "show"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  // The doubled backslash stands for one: the output holds the four printable characters \x1b in
  // place of the escape byte.
  EXPECT_NE(shown.out.find("/x\\x1b[2J"), std::string::npos) << shown.out;
  Outcome as_json = on_board({"--json", "sysinfo", "show"});
  ASSERT_EQ(as_json.code, 0) << as_json.err;
  const std::string desc = json::parse(as_json.out)["param"]["emergency"]["desc_file"];
  EXPECT_EQ(desc, "/x\\x1b[2J\xEF\xBF\xBD\xEF\xBF\xBD");  // each stray byte becomes U+FFFD
}

TEST_F(ToolTest, LibraryLogLinesOnlyWithVerboseAndOnStandardError) {
  Outcome quiet = on_board({"disks"});
  ASSERT_EQ(quiet.code, 0);
  Outcome verbose = on_board({"-v", "disks"});
  ASSERT_EQ(verbose.code, 0);
  // Log lines must not reach standard output, where they would corrupt data or JSON passed on to
  // another program.
  EXPECT_EQ(verbose.out, quiet.out);
  for (const char* tag : {"[HAL-", "[LOG]"}) EXPECT_EQ(quiet.out.find(tag), std::string::npos) << tag;
  EXPECT_NE(verbose.err.find("[HAL-"), std::string::npos) << verbose.err;
  // The NAND command is tried as well because its log lines carry another tag, [LOG], than the
  // [HAL- lines seen from `disks`.
  Outcome nand_quiet = on_board({"nand", "dump", "sys.info", "-o", "/dev/null"});
  EXPECT_EQ(nand_quiet.err.find("[LOG]"), std::string::npos);
  Outcome nand_verbose = on_board({"-v", "nand", "dump", "sys.info", "-o", "/dev/null"});
  EXPECT_NE(nand_verbose.err.find("[LOG]"), std::string::npos);
  EXPECT_EQ(nand_verbose.out, nand_quiet.out);
}

TEST_F(ToolTest, RemapTableOfRaw) {
  json table = json_of({"bbm", "show"});
  EXPECT_EQ(table["region_length"], 52 * 131072);
  EXPECT_EQ(table["block_size"], 131072);
  // 52 blocks: 47 logical, 1 spare, 4 table copies; a fresh board has
  // stored no table.
  EXPECT_EQ(table["logical_blocks"], 47);
  EXPECT_EQ(table["generation"], 0);
  ASSERT_EQ(table["spares"].size(), 1u);
  // The logical blocks take 0 to 46, so the one spare is block 47.
  EXPECT_EQ(table["spares"][0]["block"], 47);
  EXPECT_EQ(table["spares"][0]["state_text"], "FREE");
  ASSERT_EQ(table["copies"].size(), 4u);
  for (const json& c : table["copies"]) EXPECT_EQ(c["written"], false);
}

TEST_F(ToolTest, TraceRecordsTheRequestsACommandDependedOn) {
  fs::path trace = work_ / "trace.txt";
  Outcome r = on_board({"--trace", trace, "disk", "read", "--node", "/dev/sdb", "--sector", "3", "-o", "/dev/null"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string lines = slurp(trace);
  // These are fragments of lines: the open flags and the end of the device path are left
  // unchecked. "512, 1536" is length and offset, sector 3 * 512 = 1536. The access to /dev/sde,
  // the node after the last sd disk, shows that failed calls are recorded too, with their error.
  for (const char* expected : {"open(\"/dev/sdb\", 0x", "readlink(\"/sys/block/sdb\") -> \"../devices/platform/",
                               "pread(", "/dev/sdb, 512, 1536) = 512",
                               "access(\"/dev/sde\", 4) = -1 ENOENT (No such file or directory)",
                               "close("}) {
    EXPECT_NE(lines.find(expected), std::string::npos) << expected;
  }
  // The NAND side's transfers and statistics reads name their positions.
  fs::path nand_trace = work_ / "nand-trace.txt";
  ASSERT_EQ(on_board({"--trace", nand_trace, "nand", "dump", "sys.info", "-o", "/dev/null"}).code, 0);
  lines = slurp(nand_trace);
  EXPECT_NE(lines.find("/ecc_failures, 127, 0) = 2"), std::string::npos) << "a kept attribute read with pread at 0";
  bool flash_pread = false;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // |= keeps the result once one line has matched.
    flash_pread |= line.rfind("pread(", 0) != std::string::npos && line.find(" /dev/mtd") != std::string::npos;
  }
  EXPECT_TRUE(flash_pread) << "the flash read with pread";
  EXPECT_EQ(lines.find("lseek("), std::string::npos) << "no seek on the NAND side";
  // A trace file that cannot be created fails the command instead of letting it run untraced.
  EXPECT_EQ(on_board({"--trace", (work_ / "no-dir" / "t").string(), "disks"}).code, 1);
}

// Data a command reports as written is on its medium: each output file is
// synced when it is closed, before the command's status line.
TEST_F(ToolTest, OutputFilesAreSyncedToTheirMedium) {
  const fs::path log = work_ / "syncs.txt", sectors = work_ / "sectors.bin", dump = work_ / "dump.img";
  // Set in the test's own process, because the tool inherits its environment through fork and
  // execv. Both runs append to the same log.
  setenv("LD_PRELOAD", SYNC_WITNESS, 1);
  setenv("KQHAL_SYNC_LOG", log.c_str(), 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // a sanitized tool: its runtime need not come first
  Outcome read = on_board({"disk", "read", "--node", "/dev/sdb", "--count", "8", "-o", sectors});
  Outcome dumped = on_board({"nand", "dump", "sys.info", "-o", dump});
  // Cleared before the first ASSERT: a failing one leaves the function at once and would otherwise
  // leave the preload set for the tests that follow in this process.
  unsetenv("LD_PRELOAD");
  unsetenv("KQHAL_SYNC_LOG");
  unsetenv("ASAN_OPTIONS");
  ASSERT_EQ(read.code, 0) << read.err;
  ASSERT_EQ(dumped.code, 0) << dumped.err;
  const std::string syncs = slurp(log);
  // The newline makes the path match to its end. A line for fdatasync does not contain "fsync ",
  // so only a real fsync counts.
  EXPECT_NE(syncs.find("fsync " + sectors.string() + "\n"), std::string::npos) << syncs;
  EXPECT_NE(syncs.find("fsync " + dump.string() + "\n"), std::string::npos) << syncs;
}

TEST_F(ToolTest, ModulesAndLogLevel) {
  json modules = json_of({"modules"})["modules"];
  ASSERT_EQ(modules.size(), 3u);
  for (const json& m : modules) EXPECT_EQ(m["loaded"], false);
  EXPECT_EQ(json_of({"log-level"})["threshold"], 5);
}

TEST_F(ToolTest, DemoWalksBothRoads) {
  // No board is named here either, so the demo cannot depend on the one the fixture made.
  Outcome r = kqhal({"demo"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Each step is searched for on its own, so this checks that the steps were printed, not their
  // order.
  for (const char* step : {"kqHalSdmmcOpenDev:", "result: 65536 bytes", "descriptors still open on the board: 0",
                           "call 1: result 1; the flash saw 8 block erases and 8 page programs",
                           "the second call found the flag already set and wrote nothing", "demo: done"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step;
  }
  EXPECT_EQ(r.out.find("[HAL-"), std::string::npos);
}

}  // namespace
}  // namespace kqhal_tool_test
