// One command-line and one JSON style across the tool: global options
// before or after the command, errors that start "kqhal:" and name what was
// wrong with the system's reason, one JSON document per command (errors
// included) with one naming scheme, help with descriptions and examples
// for every command, the manual page written from the same help, -q, and
// log-level.
#include <signal.h>
#include <sys/ioctl.h>

#include <functional>

#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

// Each row runs on its own and only the exit code and one line are compared, so the rest of the
// output can change freely. Code 2 marks a mistake in the command line, found before a device is
// touched, while code 1 marks a command that was understood but failed. The row with -q expects an
// empty first line, because a quiet success prints nothing.
TEST_F(ToolTest, CommandLinesAndTheirFirstLines) {
  struct Case {
    // The rows leave out --board because on_board supplies the test's own board; the same option
    // given after the command is tried separately below the loop.
    std::vector<std::string> args;  // on the test's board unless they name one
    int code;
    std::string first;  // the first line of standard error, or of standard output when the command succeeds
  };
  // Nothing creates this path, so opening it fails with ENOENT and the row can check that the
  // system's reason reaches the message. The "no-dir" rows do the same for an output file whose
  // directory does not exist.
  const std::string missing = (work_ / "nope.bin").string();
  const Case cases[] = {
      {{"--json", "disks"}, 0, "{"},
      {{"disks", "--json"}, 0, "{"},
      {{"nand", "info", "-q"}, 0, ""},
      {{"nand", "--json", "info"}, 0, "{"},
      {{"disks"}, 0, "NODE         TYPE  PORT STATE VENDOR  MODEL             SIZE SECTOR FLAGS"},
      {{"foo"}, 2,
       "kqhal: unknown command \"foo\" (kqhal has sim, disks, disk, nand, bbm, sysinfo, exec, emrg, modules, log-level, "
       "report or demo)"},
      {{"disk", "foo"}, 2, "kqhal: unknown command \"disk foo\" (kqhal disk has info, read, write or erase)"},
      {{"disk", "read", "--bogus"}, 2, "kqhal: unknown option \"--bogus\" of \"disk read\" (kqhal disk read --help)"},
      {{"--bogus"}, 2, "kqhal: unknown option \"--bogus\" (kqhal --help)"},
      {{"disk"}, 2, "kqhal: disk: a command is required: info, read, write or erase (kqhal disk --help)"},
      {{"nand", "dump", "-o", "x"}, 2, "kqhal: nand dump: NAME is required (kqhal nand dump --help)"},
      {{"disks", "--log-level", "9"}, 2, "kqhal: --log-level: 0 (DEBUG) to 5 (ERR), or 6 for none, not \"9\""},
      {{"disk", "write", "--node", "/dev/sdb", "-i", missing, "--force"}, 1,
       "kqhal: cannot read " + missing + ": No such file or directory"},
      {{"disk", "read", "--node", "/dev/sdb", "-o", (work_ / "no-dir" / "x").string()}, 1,
       "kqhal: cannot create " + (work_ / "no-dir" / "x").string() + ": No such file or directory"},
      {{"disk", "read", "--node", "/dev/sdb", "--count", "1", "-o", (work_ / "one.bin").string()}, 0,
       "read 1 sector (512 B) from /dev/sdb (0x502, port 1) into " + (work_ / "one.bin").string()},
      {{"disk", "read", "--node", "/dev/sdb", "--count", "3", "-o", (work_ / "three.bin").string()}, 0,
       "read 3 sectors (1.5 KiB) from /dev/sdb (0x502, port 1) into " + (work_ / "three.bin").string()},
      {{"nand", "dump", "sys.info", "--bbm", "-o", "/dev/null"}, 1,
       "kqhal: the bad-block manager serves \"raw\" only, not \"sys.info\""},
  };
  for (const Case& c : cases) {
    Outcome r = on_board(c.args);
    EXPECT_EQ(r.code, c.code) << c.first;
    // Standard error is printed on a mismatch even for rows judged by standard output, since an
    // unexpected failure explains itself there.
    EXPECT_EQ(first_line(c.code == 0 ? r.out : r.err), c.first) << r.err;
  }
  // The board given after the command, and through KQHAL_BOARD's option.
  Outcome after = kqhal({"disks", "--board", board_, "--json"});
  // Stops the test here on failure, because parsing the output of a failed run would only hide the
  // real error.
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(json::parse(after.out)["disks"].size(), 5u);
}

// The cases the field round found, each a command line with the line it
// prints and its exit code (the tool before this round got every one of
// them wrong, or could not be given its board). Some need commands before
// them (`before`, which must succeed); a case names its board when it is
// not the test's: "faulty" (a USB disk whose sector 0 cannot be read, an
// empty card slot, a card whose sector 5 takes no write, an MMC card whose
// sector 5 cannot be read, "raw" block 2 bad, a corrected page at 0xa0000
// and an uncorrectable one at 0xc1000 of "raw") or "weak" (page 1349 of
// "raw" fails its programs after the data landed, as nandsim's weak pages
// do).
TEST_F(ToolTest, FieldCasesAndTheirLines) {
  // The stream is chosen per row and not derived from the exit code: a command can succeed and
  // still be judged by a note on standard error, as "disks" on the faulty board is (exit code 0,
  // with the unreadable sector reported).
  enum From { kOut, kErr };
  // A preparing command together with what it reads from standard input, which the emrg row needs
  // to hand over its password through --password-stdin.
  struct Command {
    std::vector<std::string> args;
    std::string input;
  };
  struct Case {
    std::vector<Command> before;
    std::vector<std::string> args;
    std::string input;
    int code;
    From from;
    size_t line;  // of that stream, from 0
    std::string text;
  };
  const std::string faulty = (work_ / "faulty").string(), weak = (work_ / "weak").string();
  // "raw" begins at block 12 of the chip, so chip block 14 is block 2 of "raw". The same shift of
  // 12 is in the page numbers below and in the exec rows, where offset 0x40000 appears as chip
  // address 0x1c0000 (12 * 0x20000 + 0x40000).
  ASSERT_EQ(kqhal({"sim", "init", faulty, "--bad-block", "14"}).code, 0);
  // The faults go in after the board is made and before a command uses it. They sit on different
  // devices, so a row can meet one fault without being disturbed by another.
  edit_board(faulty, [](json& plan) {
    plan["usb"]["failing_reads"] = json::array({0});
    plan["cards"][0]["failing_writes"] = json::array({5});
    plan["cards"][1]["present"] = false;
    plan["mmc"]["failing_reads"] = json::array({5});
  });
  // Two whole blocks of 131072 bytes, written at 0xa0000 (5 * 0x20000), so they fill blocks 5 and
  // 6 of "raw". The data has to be stored before the bits are flipped, because the flips stand for
  // damage to pages already programmed.
  const std::string two_blocks = file("two-blocks.bin", pattern(2 * 131072, 21)).string();
  ASSERT_EQ(kqhal({"--board", faulty, "nand", "write", "raw", "--offset", "0xa0000", "-i", two_blocks, "--force"}).code, 0);
  // flip_bit takes a page of the whole chip, at 64 pages to a block: (12 + 5) * 64 is page 1088. A
  // single flipped bit can be corrected, so reading the page still succeeds with a note.
  flip_bit(faulty, (12 + 5) * 64 + 0, 10);  // corrected: page 0 of raw block 5
  flip_bit(faulty, (12 + 6) * 64 + 2, 0);   // uncorrectable: page 2 of raw block 6
  // The second flip in the same page is what puts it beyond correction. Page 2 of block 6 lies at
  // 6 * 0x20000 + 2 * 2048 = 0xc1000, the offset the failing dump row expects to see named.
  flip_bit(faulty, (12 + 6) * 64 + 2, 1);
  ASSERT_EQ(kqhal({"sim", "init", weak}).code, 0);
  // Here too the page counts from the start of the chip: (12 + 21) * 64 + 5 = 2117 there is 21 *
  // 64 + 5 = 1349 within "raw", at offset 1349 * 2048 = 0x2a2800, as the row's message says.
  edit_board(weak, [](json& plan) { plan["failing_programs"] = json::array({(12 + 21) * 64 + 5}); });

  // Eight sectors are enough to reach sector 5, which the faulty card refuses, so that row reports
  // sectors 0 to 4 (2.5 KiB) as written. The second file is exactly two flash pages, 4096 bytes,
  // and needs no padding.
  const std::string w8 = file("w8.bin", pattern(8 * 512, 22)).string(), p2 = file("p2.bin", pattern(2 * 2048, 23)).string();
  // 3000 bytes is not a multiple of the 2048-byte page, so this file needs --pad, and the row
  // expects 4096 bytes to be reported as written.
  const std::string short_page = file("short.bin", pattern(3000, 24)).string();
  // Three blocks written from 0x280000 would fill blocks 20 to 22 and so cross the weak page 5 of
  // block 21. Before it come 64 + 5 = 69 pages, which are the 141312 bytes in the failure message.
  // With --mark-bad the data goes to blocks 20, 22 and 23 instead.
  const std::string three = file("three.bin", pattern(3 * 131072, 25)).string();
  // Several dump rows write to the first path, each replacing the last result. The second is
  // filled by a preparing dump of "sys.info" with spare bytes and then written back to the erased
  // partition; the message counts data bytes only, 8 * 131072 = 1048576.
  const std::string out = (work_ / "out.bin").string(), spare = (work_ / "spare.img").string();
  const std::string not_a_board = (work_ / "not-a-board").string(), cap = (work_ / "cap").string();
  // The directory must exist and hold something that is not a board, since "sim init" is expected
  // to refuse it for exactly that reason and would accept an empty one.
  fs::create_directories(not_a_board);
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // command looks at the directory.
  std::ofstream(fs::path(not_a_board) / "notes.txt") << "mine\n";
  // Left uncreated, because its row makes a board there; it is separate from the weak board
  // prepared above, which other rows are still using.
  const std::string weak_board = (work_ / "weak2").string();
  // The rows run in order on boards that keep their state, so moving or removing one can break a
  // later one. The user "field" stored by one emrg row is still shown after the next sets only the
  // host, and "sysinfo show" reports the image the exec row before it staged. In the row with
  // --skip-bad-blocks-to-start, 0x60000 is block 3, and the bad block 2 before it moves the start
  // one block on, to 0x80000.
  const Case cases[] = {
      // Nothing written where the user did not point.
      {{}, {"disk", "write", "--port", "1", "--type", "0x302", "-i", w8, "--force"}, "", 1, kErr, 0,
       "kqhal: the state query for type 0x302 on hub port 1 names /dev/sdb (0x502, port 1), a device of another type: "
       "not changing a device that was not named (name it with --node /dev/sdb)"},
      {{}, {"disk", "write", "--port", "3", "--type", "0x301", "-i", w8, "--force"}, "", 1, kErr, 0,
       "kqhal: the state query for type 0x301 on hub port 3 names /dev/sdc (0x302, port 3), a device of another type: "
       "not changing a device that was not named (name it with --node /dev/sdc)"},
      {{}, {"disk", "write", "--port", "1", "--type", "sd0", "-i", w8, "--force"}, "", 1, kErr, 0,
       "kqhal: the open by port for type sd0 on hub port 1 reached /dev/sdb (0x502, port 1), which is not a card slot: "
       "not changing a device that was not named (name it with --node /dev/sdb)"},
      {{}, {"disk", "write", "--port", "3", "--type", "sd0", "-i", w8, "--force"}, "", 1, kErr, 0,
       "kqhal: the open by port found no device of type sd0 on hub port 3 and fell back to /dev/mmcblk0 (0x301, port 0); "
       "hub port 3 holds /dev/sdc (0x302, port 3), /dev/sdd (0x301, port 3), which the open by port does not reach (it "
       "looks behind the hub of USB bus 1 only): not changing a device that was not named (name one with --node: "
       "/dev/sdc or /dev/sdd)"},
      {{}, {"disk", "read", "--port", "1", "--type", "0x302", "-o", out}, "", 0, kErr, 0,
       "the state query for type 0x302 on hub port 1 names /dev/sdb (0x502, port 1), a device of another type"},
      // Edits that keep every field.
      {{{{"emrg", "set-ftp", "--user", "field", "--password-stdin"}, "pw-0815\n"}}, {"emrg", "show"}, "", 0, kOut, 2,
       "ftp: host \"\" port 0, user \"field\", password \"********\" (no host stored: the library gives host \"\", port "
       "7990, user \"guest\", password \"\")"},
      {{{{"emrg", "set-ftp", "--host", "ftp.example.com"}, ""}}, {"emrg", "show"}, "", 0, kOut, 2,
       "ftp: host \"ftp.example.com\" port 0, user \"field\", password \"********\""},
      // --mark-bad only for what the flash failed; the blocks the data went to.
      {{{{"nand", "write", "raw", "--offset", "0xA0000", "-i", p2, "--force"}, ""}},
       {"nand", "write", "raw", "--offset", "0xA0000", "-i", p2, "--force", "--mark-bad"}, "", 1, kErr, 0,
       "kqhal: write of \"raw\" (/dev/mtd15) refused: page 320 at 0x000a0000 (block 5) is not erased: nothing written"},
      {{}, {"nand", "write", "raw", "--offset", "0xC0000", "-i", p2, "--force"}, "", 0, kOut, 0,
       "wrote 4096 bytes (4 KiB) of " + p2 + " to \"raw\" (/dev/mtd15) at 0x000c0000 (block 6)"},
      // The manager's blocks.
      {{}, {"nand", "erase", "raw", "--force"}, "", 0, kOut, 0,
       "erased 47 blocks of \"raw\" (/dev/mtd15) from 0x00000000, leaving the bad-block manager's blocks 47-51 alone"},
      {{}, {"nand", "write", "raw", "--offset", "0x5e0000", "-i", p2, "--force"}, "", 1, kErr, 0,
       "kqhal: the good blocks of \"raw\" (/dev/mtd15) from 0x005e0000 up to the bad-block manager's spare block 47 and "
       "table copies 48-51 hold 0 bytes; the data has 4096 bytes: nothing written (--bbm goes through the manager; "
       "--manager-blocks changes them too, and the manager then forgets its remaps)"},
      // One fault never stops a view.
      {{}, {"--board", faulty, "disks"}, "", 0, kErr, 0, "/dev/sdb: sector 0 cannot be read: Input/output error"},
      {{}, {"--board", faulty, "disks"}, "", 0, kErr, 1, "/dev/sdd: no medium"},
      {{}, {"--board", faulty, "sim", "capture", cap, "--with-data", "8"}, "", 0, kOut, 0,
       "captured the board into " + cap + " (readable by its owner only)"},
      // Honest results.
      {{}, {"--board", faulty, "nand", "dump", "raw", "-s", "0xa0000", "-l", "2048", "-o", out}, "", 0, kErr, 0,
       "ECC: 1 corrected bitflip(s) at offset 0x000a0000"},
      {{}, {"--board", faulty, "nand", "dump", "raw", "-o", out}, "", 1, kErr, 3,
       "kqhal: 1 page of \"raw\" (/dev/mtd15) read with uncorrectable ECC errors (at 0x000c1000): " + out +
           " holds it as read (--ignore-ecc accepts them)"},
      {{}, {"--board", faulty, "disk", "write", "--node", "/dev/sdc", "-i", w8, "--force"}, "", 1, kErr, 0,
       "kqhal: write of sector 5 of /dev/sdc failed: Input/output error; 5 sectors (2.5 KiB) were written before it"},
      {{}, {"--board", weak, "nand", "write", "raw", "--offset", "0x280000", "-i", three, "--force"}, "", 1, kErr, 0,
       "kqhal: write of \"raw\" (/dev/mtd15) failed: page 1349 at 0x002a2800 (block 21): Input/output error; 141312 "
       "bytes (138 KiB) of " + three + " were written before, into blocks 20 and 21"},
      {{{{"--board", weak, "nand", "erase", "raw", "--force"}, ""}},
       {"--board", weak, "nand", "write", "raw", "--offset", "0x280000", "-i", three, "--force", "--mark-bad"}, "", 0, kOut, 0,
       "wrote 393216 bytes (384 KiB) of " + three + " to \"raw\" (/dev/mtd15) at 0x00280000 (blocks 20, 22 and 23), "
       "marking block 21 bad"},
      {{{{"exec", "stage", "0x40000"}, ""}, {{"exec", "confirm"}, ""}}, {"exec", "status"}, "", 0, kOut, 0,
       "exec flag 1 (image staged, not run yet), image staged at offset 0x00040000 in \"raw\" (chip address 0x001c0000), "
       "result 3 (the library reports it once the image ran), abnormal resets 0"},
      {{}, {"sysinfo", "show"}, "", 0, kOut, 1,
       "exec:      flag 1 (image staged, not run yet), image staged at offset 0x00040000 in \"raw\" (chip address "
       "0x001c0000), result 3 (the library reports it once the image ran), code info type 1"},
      // Small inconsistencies.
      {{}, {"--log-level", "abc", "disks"}, "", 2, kErr, 0,
       "kqhal: --log-level: 0 (DEBUG) to 5 (ERR), or 6 for none, not \"abc\""},
      {{}, {"disks", "--log-level", "abc"}, "", 2, kErr, 0,
       "kqhal: --log-level: 0 (DEBUG) to 5 (ERR), or 6 for none, not \"abc\""},
      {{}, {"--trace", "-", "disks"}, "", 0, kErr, 0, "access(\"/dev/sda\", 4) = 0"},
      {{}, {"--json", "--version"}, "", 0, kOut, 1, "  \"version\": \"2.1.8\""},
      {{}, {"-q", "--json", "disks"}, "", 0, kOut, 0, "{"},
      {{}, {"nand", "erase", "raw", "--length", "0", "--force"}, "", 2, kErr, 0,
       "kqhal: --length: at least one block (131072)"},
      {{}, {"exec", "stage", "0x40001"}, "", 2, kErr, 0,
       "kqhal: OFFSET 0x40001: an image begins at a page of \"raw\" (/dev/mtd15), a multiple of 2048"},
      {{}, {"sim", "init", not_a_board}, "", 1, kErr, 0,
       "kqhal: " + not_a_board + " is not empty and holds no board: make the board in a new or empty directory"},
      {{}, {"demo"}, "", 0, kOut, 2,
       "Road of a storage request: open /dev/sdb (type 0x502, hub port 1, as kqhal disks lists it) read-write, write, "
       "close"},
      // What a field engineer was missing.
      {{}, {"nand", "info", "raw"}, "", 0, kOut, 0, "mtd15 \"raw\" (/dev/mtd15)"},
      {{}, {"nand", "erase", "raw", "--offset", "0x20000", "--blocks", "2", "--force"}, "", 0, kOut, 0,
       "erased 2 blocks of \"raw\" (/dev/mtd15) from 0x00020000"},
      {{}, {"nand", "write", "raw", "--offset", "0x20000", "-i", short_page, "--pad", "--force"}, "", 0, kOut, 0,
       "wrote 4096 bytes (4 KiB) of " + short_page + " to \"raw\" (/dev/mtd15) at 0x00020000 (block 1)"},
      // nanddump -l's length, to the byte (as nanddump dumps it beside the
      // tool in the vm tier's comparison); with --spare the page whole.
      {{}, {"nand", "dump", "raw", "-s", "0x20000", "-l", "100", "-o", out}, "", 0, kOut, 0,
       "dumped 100 bytes (100 B) of \"raw\" (/dev/mtd15) from 0x00020000 to 0x00020064 into " + out},
      {{}, {"nand", "dump", "raw", "-s", "0x20000", "-l", "100", "--spare", "-o", out}, "", 0, kOut, 0,
       "dumped 2112 bytes (2.0 KiB) of \"raw\" (/dev/mtd15) from 0x00020000 to 0x00020064 with spare bytes into " + out},
      {{}, {"nand", "dump", "raw", "-n", "-s", "0x20000", "-l", "2048", "-o", out}, "", 0, kOut, 0,
       "dumped 2048 bytes (2 KiB) of \"raw\" (/dev/mtd15) from 0x00020000 to 0x00020800 without ECC into " + out},
      {{{{"nand", "dump", "sys.info", "--spare", "-o", spare}, ""}, {{"nand", "erase", "sys.info", "--force"}, ""}},
       {"nand", "write", "sys.info", "-i", spare, "--spare", "--force"}, "", 0, kOut, 0,
       "wrote 1048576 bytes (1 MiB) of " + spare + " to \"sys.info\" (/dev/mtd3) at 0x00000000 (blocks 0-7)"},
      {{}, {"--board", faulty, "nand", "write", "raw", "--offset", "0x60000", "--skip-bad-blocks-to-start", "-i", p2, "--force"},
       "", 0, kOut, 0, "wrote 4096 bytes (4 KiB) of " + p2 + " to \"raw\" (/dev/mtd15) at 0x00080000 (block 4)"},
      {{}, {"sim", "init", weak_board, "--failing-program", "1349", "--absent", "card1"}, "", 0, kOut, 0,
       "simulated board created in " + weak_board},
  };
  // A row that names its own board must put --board first, because only the first argument is
  // looked at; other rows get the test's board from on_board. The argument list must not be empty.
  auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    return args[0] == "--board" ? kqhal(args, input) : on_board(args, input);
  };
  for (const Case& c : cases) {
    std::string line_of_args;
    for (const std::string& a : c.args) line_of_args += " " + a;
    // Puts the whole command line into the failure messages of this row, including those of its
    // preparing commands, which would otherwise be hard to tell apart in a table this long.
    SCOPED_TRACE("kqhal" + line_of_args);
    for (const Command& b : c.before) {
      Outcome r = run(b.args, b.input);
      // A failed preparation is recorded without ending the test, so the remaining rows still run;
      // the row itself may then fail as a consequence.
      EXPECT_EQ(r.code, 0) << "before: " << b.args[0] << ": " << r.err;
    }
    Outcome r = run(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::istringstream lines(c.from == kOut ? r.out : r.err);
    std::string line;
    for (size_t i = 0; i <= c.line && std::getline(lines, line);) ++i;
    EXPECT_EQ(line, c.text) << (c.from == kOut ? r.out : r.err);
  }
}

// Every key of `j`, at any depth, with the object that holds it.
void each_key(const json& j, const std::function<void(const std::string&, const json&)>& f) {
  // The callback gets the enclosing object along with the key, so it can check neighbouring keys,
  // such as "type_text" beside "type". Plain values have no keys and end the recursion.
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      f(it.key(), j);
      each_key(it.value(), f);
    }
  } else if (j.is_array()) {
    // Elements of an array have no names to report, but objects inside them do, as in the list of
    // disks.
    for (const json& e : j) each_key(e, f);
  }
}

// Each command runs with --json added, whether it is meant to succeed or fail. The test then holds
// the exit code, the "error" key and standard error against one another, and walks the document to
// check how its keys are named.
TEST_F(ToolTest, EveryCommandPrintsOneJsonDocumentWithOneNamingScheme) {
  // The inputs are whole units, two sectors of 512 bytes here and one flash page of 2048 below, so
  // a write is not refused for its size.
  const std::string sectors = file("sectors.bin", pattern(1024, 5)).string();
  const std::string pages = file("pages.bin", pattern(2048, 6)).string();
  const std::string out = (work_ / "out.bin").string();
  fs::path image = work_ / "sysinfo.img";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // The order matters, as the rows share one board. The first write to "raw" follows an erase and
  // succeeds; the same write again fails because the page is no longer erased. "exec clear"
  // likewise fails the second time, and "sysinfo show" fails until the exec and emrg commands have
  // stored something. The image given to "sysinfo decode" was dumped before that, hence its exit
  // code 1.
  const Case cases[] = {
      {{"disks"}, 0},
      {{"disk", "info", "--node", "/dev/sdc"}, 0},
      {{"disk", "info", "--port", "2", "--type", "generic_disk"}, 0},
      {{"disk", "info", "--node", "/dev/sdq"}, 1},
      {{"disk", "read", "--node", "/dev/sdb", "-o", out}, 0},
      {{"disk", "write", "--node", "/dev/sdb", "-i", sectors, "--force"}, 0},
      {{"disk", "write", "--node", "/dev/sdb", "-i", sectors}, 2},
      {{"disk", "erase", "--node", "/dev/sdb", "--force"}, 0},
      {{"nand", "info", "--bbm"}, 0},
      {{"nand", "info", "raw"}, 0},
      {{"nand", "dump", "raw", "-s", "0x20000", "-l", "4096", "-o", out}, 0},
      {{"nand", "map"}, 0},
      {{"nand", "dump", "sys.info", "-o", image.string()}, 0},
      {{"nand", "erase", "raw", "--length", "131072", "--force"}, 0},
      {{"nand", "write", "raw", "-i", pages, "--force"}, 0},
      {{"nand", "write", "raw", "-i", pages, "--force"}, 1},
      {{"bbm", "show"}, 0},
      {{"sysinfo", "show"}, 1},
      {{"exec", "status"}, 1},
      {{"exec", "stage", "0x20000"}, 0},
      {{"exec", "status"}, 0},
      {{"exec", "clear"}, 0},
      {{"exec", "clear"}, 1},
      {{"exec", "confirm"}, 0},
      {{"emrg", "set-flag", "3"}, 0},
      {{"emrg", "set-resets", "2"}, 0},
      {{"emrg", "set-desc", "/d"}, 0},
      {{"emrg", "set-net", "--apn", "a"}, 0},
      {{"emrg", "set-ftp", "--port", "21"}, 0},
      {{"emrg", "show"}, 0},
      {{"sysinfo", "show"}, 0},
      {{"sysinfo", "decode", image.string()}, 1},
      {{"modules"}, 0},
      {{"log-level"}, 0},
      {{"log-level", "--set", "7"}, 2},
      {{"no-such-command"}, 2},
      {{"sim", "init", (work_ / "second").string()}, 0},
      {{"demo"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    Outcome r = on_board(args);
    const std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    json doc;
    // Parsing rejects text after the first document, so this also proves that only one was
    // printed. The test stops on failure because the checks below need the parsed document.
    ASSERT_NO_THROW(doc = json::parse(r.out)) << what << ": " << r.out;
    EXPECT_TRUE(doc.is_object()) << what;
    // Checks both directions: a failing command must have an "error" key, and a successful one
    // must not.
    EXPECT_EQ(doc.contains("error"), c.code != 0) << what;
    if (c.code != 0) {
      // The JSON message leaves out the "kqhal: " prefix that standard error carries; with it put
      // back, the two must be identical.
      EXPECT_EQ("kqhal: " + doc["error"].get<std::string>(), first_line(r.err)) << what;
    }
    each_key(doc, [&](const std::string& key, const json& holder) {
      // Only lower-case letters, digits and underscores pass, so "type_text" is accepted while
      // "typeText" and "type-text" are not.
      EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char ch) { return islower(ch) || isdigit(ch) || ch == '_'; }))
          << what << ": key \"" << key << "\"";
      // A type code is also given as the text shows it.
      if (key == "type" && holder[key].is_number()) {
        // Needed before the lookup below, because reading a missing key of a constant object is
        // not allowed. The assertion leaves only this callback, so the walk goes on with the next
        // key.
        ASSERT_TRUE(holder.contains("type_text")) << what;
        char text[16];
        // At least three hexadecimal digits, padded with zeros: 1282 gives "0x502" and 5 would
        // give "0x005". Even a full 32-bit value needs only 11 bytes with its terminator, so the
        // buffer is large enough.
        snprintf(text, sizeof text, "0x%03x", holder[key].get<unsigned>());
        EXPECT_EQ(holder["type_text"], text) << what;
      }
    });
  }
}

// The command paths under `path` that the help of `path` lists.
std::vector<std::vector<std::string>> subcommands_in_help(const std::string& help) {
  // Holds names of one word each, without the parent's path; the caller joins them to the path
  // whose help it asked for.
  std::vector<std::vector<std::string>> found;
  const size_t at = help.find("\nSubcommands:\n");
  // A command without this section has no subcommands, and the empty result is how the caller
  // recognises a leaf.
  if (at == std::string::npos) return found;
  // 14 is the length of the heading searched for, counting both of its newlines, so reading begins
  // at the first subcommand.
  std::istringstream lines(help.substr(at + 14));
  // The section ends at the first line that is not indented by two spaces, such as a blank line or
  // the next heading.
  for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    found.push_back({name});
  }
  return found;
}

// Walks the command tree by way of the help texts themselves: the top-level help gives the first
// names, and each command's help adds its children to the list. A new command is therefore checked
// without being added here, as long as its parent's help lists it.
TEST_F(ToolTest, EveryCommandsHelpDescribesItsOptionsAndGivesExamples) {
  Outcome top = kqhal({"--help"});
  ASSERT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("Exit codes:\n  0  success\n  1  failure"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("  130  stopped by Ctrl-C\n"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("  NO_COLOR         when set (to anything), nand map draws its cells in letters"), std::string::npos);
  EXPECT_NE(top.out.find("A progress bar (bytes done, rate, time left) shows on standard error when it is a terminal"),
            std::string::npos);
  std::vector<std::vector<std::string>> paths = subcommands_in_help(top.out);
  // The manual page is read once and used twice: compared byte for byte with what --manual prints,
  // then searched for a section on each command found.
  const std::string manual = slurp(KQHAL_MANUAL);
  EXPECT_EQ(manual.rfind(".TH KQHAL 1", 0), 0u);
  EXPECT_EQ(kqhal({"--manual"}).out, manual) << "the installed page is the tool's own";
  EXPECT_NE(manual.find(".B NO_COLOR\n"), std::string::npos);
  EXPECT_NE(manual.find(".SH PROGRESS AND INTERRUPTION\nA progress bar"), std::string::npos);
  size_t leaves = 0;
  // Uses an index because the body appends to the vector, which can move its elements and would
  // invalidate iterators or references into it.
  for (size_t i = 0; i < paths.size(); ++i) {
    // A copy, since --help is added to it while the stored path must stay as it is for building
    // the children's paths.
    std::vector<std::string> args = paths[i];
    std::string path = "kqhal";
    for (const std::string& w : args) path += " " + w;
    args.push_back("--help");
    Outcome r = kqhal(args);
    ASSERT_EQ(r.code, 0) << path;
    for (auto sub : subcommands_in_help(r.out)) {
      // Parent and child are joined into a full path: with {"disk"} at this position, the name
      // "read" adds {"disk", "read"}, which the loop reaches later.
      std::vector<std::string> deeper = paths[i];
      deeper.push_back(sub[0]);
      paths.push_back(deeper);
    }
    EXPECT_NE(r.out.find("\nExamples:\n  "), std::string::npos) << path;
    // An example of the command itself (a parent's may show a child).
    EXPECT_NE(r.out.find(path.substr(6)), std::string::npos) << path;
    // Every option and positional line carries a description after its
    // names: some text past the 30th column.
    std::istringstream lines(r.out);
    // Set by the two headings and cleared by a blank or unindented line. In between, a line
    // indented by exactly two spaces starts an option, and one indented further continues a
    // description and is skipped. An option line of 30 characters or fewer ends before the
    // description column, so it counts as undescribed.
    bool in_options = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Options:" || line == "Positionals:") in_options = true;
      else if (line.empty() || line[0] != ' ') in_options = false;
      else if (in_options && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line.size() <= 30)
        ADD_FAILURE() << path << ": an option without a description: " << line;
    }
    std::string in_roff;
    // The manual page writes a hyphen as "\-", so "kqhal log-level" has to be searched for as
    // "kqhal log\-level".
    for (char ch : path) in_roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(manual.find(".SS \"" + in_roff + "\""), std::string::npos) << path << " is in the manual page";
    if (subcommands_in_help(r.out).empty()) ++leaves;
  }
  // Guards against a walk that finds too little. If the subcommand heading changed, the list would
  // stay empty, the loop would not run, and its checks would pass without having tested anything.
  EXPECT_GE(leaves, 27u) << "every command was reached";
}

TEST_F(ToolTest, QuietPrintsNothingButErrors) {
  const std::string data = file("q.bin", pattern(512, 7)).string();
  // Covers -q both before and after the command, and a command that changes the disk as well as
  // ones that only show something.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-q", "disk", "write", "--node", "/dev/sdb", "-i", data, "--force"}, {"disks", "-q"}, {"-q", "nand", "map"}}) {
    Outcome r = on_board(args);
    EXPECT_EQ(r.code, 0) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "") << args[1];
  }
  Outcome failing = on_board({"-q", "disk", "read", "--node", "/dev/sdq", "-o", "/dev/null"});
  EXPECT_EQ(failing.code, 1);
  // The whole of standard error is compared, so -q must leave the error line intact and let
  // nothing else through beside it.
  EXPECT_EQ(failing.err, "kqhal: no storage device at /dev/sdq\n");
}

// The version appears in three forms: the banner's "V2.1.08", the package's "2.1.8", and the
// length in bytes of the banner as the library wrote it.
TEST_F(ToolTest, LogLevelSetsAndShowsTheThresholdAndTheVersionsThreeForms) {
  json level = json_of({"log-level", "--set", "0"});
  EXPECT_EQ(level["threshold"], 0);
  EXPECT_EQ(level["shows"], "DEBUG and above");
  const std::string banner = level["banner"];
  EXPECT_EQ(banner.rfind("KQTS-HALNVT-V2.1.08(R)[", 0), 0u) << banner;
  // kqHalGetVersion answers the bytes it wrote: the banner and its newline.
  EXPECT_EQ(level["banner_bytes"], banner.size() + 1);
  EXPECT_EQ(level["package"], "2.1.8");
  // A new run without --set is back at 5 although the run above set 0, so the threshold lasts only
  // as long as the process that set it.
  EXPECT_EQ(json_of({"log-level"})["threshold"], 5);
  // The threshold given to another command shows its lines down to it;
  // -v alone stops at NORM.
  Outcome info = on_board({"--log-level", "1", "disk", "read", "--node", "/dev/sdb", "-o", "/dev/null"});
  ASSERT_EQ(info.code, 0);
  EXPECT_NE(info.err.find("] INFO"), std::string::npos);
  // Standard error must hold NORM lines as well as lack INFO ones; the absence alone would also
  // hold if -v printed nothing.
  Outcome norm = on_board({"-v", "disk", "read", "--node", "/dev/sdb", "-o", "/dev/null"});
  EXPECT_EQ(norm.err.find("] INFO"), std::string::npos);
  EXPECT_NE(norm.err.find("] NORM"), std::string::npos);
}

// Waits (at most 10 s) until `ready` holds.
template <typename Ready>
bool wait_until(Ready&& ready) {
  // 1000 rounds of 10 ms make the limit. The condition is tried before the first sleep, so one
  // that already holds costs no wait, and running out returns false so that the caller's assertion
  // fails instead of the test hanging.
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    usleep(10 * 1000);
  }
  return false;
}

TEST_F(ToolTest, CtrlCStopsATransferSayingWhatItHadDone) {
  // A read into a file: the partial file is removed.
  const fs::path partial = work_ / "partial.bin";
  // Taken before the tool starts, to be compared after each of the two interrupted transfers.
  auto before = stamps();
  // 33554432 sectors of 512 bytes are 16 GiB, far more than can be read before the signal arrives,
  // so the transfer is certain to be cut short.
  Background reading = in_background(
      {"--board", board_, "disk", "read", "--node", "/dev/sdb", "--count", "33554432", "-o", partial.string()});
  // Waits for the first bytes in the file, so that the interruption falls inside the transfer and
  // there is a partial file to remove. Existence is tested first because file_size throws for a
  // missing file.
  ASSERT_TRUE(wait_until([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }));
  Outcome r = stop(reading);
  // 130 is the shell's convention for a process ended by SIGINT, 128 + 2.
  EXPECT_EQ(r.code, 130) << r.err;
  // How many sectors were read depends on timing, so only the text before and after that number is
  // compared.
  EXPECT_EQ(r.err.rfind("kqhal: interrupted: read ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" of 33554432 sectors from /dev/sdb; the partial " + partial.string() + " was removed\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(stamps(), before) << "a read changes nothing on the board";
  // A write waiting for its standard input: nothing was written.
  Background writing = in_background({"--board", board_, "disk", "write", "--node", "/dev/sdb", "-i", "-", "--force"});
  // Sends one full sector and keeps the pipe open, so the tool sees no end of input and goes on
  // waiting for more.
  ASSERT_EQ(write(writing.feed, std::string(512, 'x').data(), 512), 512);
  // Once the tool has taken the sector, it waits for more.
  ASSERT_TRUE(wait_until([&] {
    // Starts at -1 so that only a successful query answering 0 bytes counts as an emptied pipe.
    // Without this wait the signal could arrive before the tool had read anything.
    int queued = -1;
    return ioctl(writing.feed, FIONREAD, &queued) == 0 && queued == 0;
  }));
  Outcome w = stop(writing);
  EXPECT_EQ(w.code, 130) << w.err;
  // The sector that was sent is not counted, because it had been taken from the pipe but not yet
  // written to the disk.
  EXPECT_EQ(w.err, "kqhal: interrupted: wrote 0 sectors (0 B) of standard input to /dev/sdb at sector 0\n");
  EXPECT_EQ(stamps(), before);
}

TEST_F(ToolTest, ACaptureStoppedHalfWayLeavesNothingBehind) {
  // /proc/cmdline is a FIFO nobody writes: the capture waits there, Ctrl-C
  // ends the wait, and the capture stops before it has read the flash.
  const fs::path fifo = fs::path(board_) / "tree/proc/cmdline";
  // The ordinary file has to go first, since mkfifo fails when the name already exists.
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path dir = work_ / "unit";
  Background capturing = in_background({"--board", board_, "sim", "capture", dir.string()});
  // Looks for the working directory by the start of its name, since the rest of the name is not
  // fixed. It is used twice: to know that the capture has begun, and later that nothing of it
  // remains.
  auto building = [&] {
    for (const auto& e : fs::directory_iterator(work_)) {
      if (e.path().filename().string().rfind(".unit.capture-", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(building)) << "the capture is built beside its directory";
  // The requested directory must not appear while the capture is still being built, so a
  // half-finished capture cannot be mistaken for a complete one.
  EXPECT_FALSE(fs::exists(dir));
  Outcome r = stop(capturing);
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(r.err, "kqhal: interrupted: the capture was stopped while reading the flash; nothing was left behind\n");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(building());
  // A retry finds the place as it was.
  fs::remove(fifo);
  // An ordinary file takes the FIFO's place. With the FIFO still there, this open would itself
  // block until something read from the other end.
  std::ofstream(fifo) << "console=ttyS0\n";
  Outcome again = on_board({"sim", "capture", dir.string()});
  EXPECT_EQ(again.code, 0) << again.err;
}

TEST_F(ToolTest, TraceDashGoesToStandardError) {
  // Gives the modification time in nanoseconds of a file named "-" in the current directory, or -1
  // when there is none. Comparing it before and after notices a file being created as well as one
  // being rewritten, and still works if such a file was there already.
  auto stamp = [] {
    struct stat st {};
    return stat("-", &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec : -1L;
  };
  const long before = stamp();
  Outcome r = on_board({"--trace", "-", "--json", "disks"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Trace lines mixed into standard output would make it unparseable, so this shows that the two
  // streams stay apart.
  EXPECT_NO_THROW(json::parse(r.out)) << "the results stay one document";
  EXPECT_NE(r.err.find("open(\"/dev/sdb\", 0x"), std::string::npos);
  EXPECT_EQ(stamp(), before) << "no file named \"-\"";
}

}  // namespace
}  // namespace kqhal_tool_test
