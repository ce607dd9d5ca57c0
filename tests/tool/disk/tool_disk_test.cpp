// The disk commands: the device a command reached, with that device's own
// type and port, and what an open by port that fell back to another port
// may do; data through pipes, byte for byte; tables as lsblk prints them;
// the progress bar on a terminal only.
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

TEST_F(ToolTest, EachCommandNamesTheDeviceItReachedWithItsOwnPlace) {
  struct Case {
    std::vector<std::string> target;
    std::string node, type_text;
    int port;
    bool fell_back;
  };
  const Case cases[] = {
      {{"--node", "/dev/sdd"}, "/dev/sdd", "0x301", 3, false},
      {{"--port", "1", "--type", "0x502"}, "/dev/sdb", "0x502", 1, false},
      {{"--port", "0", "--type", "0x401"}, "/dev/sda", "0x401", 0, false},
      {{"--port", "1", "--type", "generic_disk"}, "/dev/sdb", "0x502", 1, false},
      // Hub port 2 is empty: the library's open by port falls back to the
      // no-hub resolver, which finds the MMC card.
      {{"--port", "2", "--type", "GENERIC_DISK"}, "/dev/mmcblk0", "0x301", 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"disk", "read", "--count", "2", "-o", (work_ / "s.bin").string()};
    args.insert(args.end(), c.target.begin(), c.target.end());
    Outcome text = on_board(args);
    ASSERT_EQ(text.code, 0) << c.node << ": " << text.err;
    char port[8];
    snprintf(port, sizeof port, "%d", c.port);
    EXPECT_EQ(first_line(text.out), "read 2 sectors (1 KiB) from " + c.node + " (" + c.type_text + ", port " + port +
                                        ") into " + (work_ / "s.bin").string());
    const std::string notice = "the open by port found no device of type GENERIC_DISK on hub port 2 and fell back to "
                               "/dev/mmcblk0 (0x301, port 0)\n";
    EXPECT_EQ(text.err, c.fell_back ? notice : "") << c.node;
    args.insert(args.begin(), "--json");
    json j = json_of(args);
    EXPECT_EQ(j["device"]["node"], c.node);
    EXPECT_EQ(j["device"]["type_text"], c.type_text);
    EXPECT_EQ(j["device"]["port"], c.port);
    EXPECT_EQ(j["fell_back"], c.fell_back);
  }
  // A type code whose port is empty is not there.
  Outcome absent = on_board({"disk", "info", "--port", "2", "--type", "0x502"});
  EXPECT_EQ(absent.code, 1);
  EXPECT_EQ(first_line(absent.err), "kqhal: no device of type 0x502 on port 2");
  // A write or erase that reaches a device of another type or port than
  // asked changes nothing; the message names what it reached.
  const std::string w = file("w.bin", pattern(512, 8)).string();
  const struct {
    std::vector<std::string> target;
    std::string reached;
  } refusals[] = {
      {{"--port", "2", "--type", "generic_disk"}, "/dev/mmcblk0"},
      {{"--port", "1", "--type", "0x302"}, "/dev/sdb"},
      {{"--port", "3", "--type", "0x301"}, "/dev/sdc"},
      {{"--port", "1", "--type", "sd0"}, "/dev/sdb"},
  };
  auto before = stamps();
  for (const auto& r : refusals) {
    for (const char* command : {"write", "erase"}) {
      std::vector<std::string> args = {"disk", command, "--force"};
      if (std::string(command) == "write") args.insert(args.end(), {"-i", w});
      args.insert(args.end(), r.target.begin(), r.target.end());
      Outcome refused = on_board(args);
      EXPECT_EQ(refused.code, 1) << command << " " << r.target[1] << " " << r.target[3];
      EXPECT_NE(refused.err.find(": not changing a device that was not named (name it with --node " + r.reached + ")"),
                std::string::npos)
          << refused.err;
    }
  }
  EXPECT_EQ(stamps(), before);
  // A read goes on, saying what it reached, also in its JSON.
  json read = json_of({"disk", "read", "--port", "1", "--type", "0x302", "-o", (work_ / "r.bin").string()});
  EXPECT_EQ(read["device"]["node"], "/dev/sdb");
  EXPECT_EQ(read["as_asked"], false);
  EXPECT_EQ(read["fell_back"], false);
}

TEST_F(ToolTest, DisksListsEveryDeviceAndWhyOneDoesNotOpen) {
  // The USB disk's sector 0 cannot be read, the reader's second slot holds
  // no card, the SATA disk is not on the board at all.
  edit_board(board_, [](json& plan) {
    plan["usb"]["failing_reads"] = json::array({0});
    plan["cards"][1]["present"] = false;
    plan["sata"]["present"] = false;
  });
  Outcome text = on_board({"disks"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "NODE         TYPE  PORT STATE VENDOR  MODEL             SIZE SECTOR FLAGS\n"
            "/dev/sdb     0x502    1     - SanDisk Ultra USB 3.0   16 GiB    512 unreadable\n"
            "/dev/sdc     0x302    3     0 Generic Multiple Reader  1 GiB    512 -\n"
            "/dev/mmcblk0 0x301    0     0 -       -                4 GiB    512 -\n"
            "/dev/sdd     -        -     - Generic MicroSD/M2           -    512 no-medium\n");
  EXPECT_EQ(text.err, "/dev/sdb: sector 0 cannot be read: Input/output error\n/dev/sdd: no medium\n");
  json disks = json_of({"disks"})["disks"];
  ASSERT_EQ(disks.size(), 4u);
  EXPECT_EQ(disks[0]["state"], nullptr);
  EXPECT_EQ(disks[0]["problem"], "sector 0 cannot be read: Input/output error");
  EXPECT_EQ(disks[3]["node"], "/dev/sdd");
  EXPECT_EQ(disks[3]["type"], nullptr);
  EXPECT_EQ(disks[3]["problem"], "no medium");
  EXPECT_EQ(disks[3]["size"], nullptr);
  EXPECT_FALSE(disks[1].contains("problem"));
  // The device that is not on the board is not reached by its place either.
  EXPECT_EQ(on_board({"disk", "info", "--port", "0", "--type", "0x401"}).code, 1);
}

TEST_F(ToolTest, APipelineCopiesSectorsBetweenTwoDisksByteForByte) {
  const std::string data = pattern(64 * 1024 + 512, 9);  // more than one transfer's worth is not needed: 129 sectors
  ASSERT_EQ(on_board({"disk", "write", "--node", "/dev/sdb", "--sector", "100", "-i", file("src.bin", data), "--force"}).code, 0);
  auto [reader, writer] = pipeline({"disk", "read", "--node", "/dev/sdb", "--sector", "100", "--count", "129", "-o", "-"},
                                   {"disk", "write", "--node", "/dev/sdc", "--sector", "200", "-i", "-", "--force"});
  ASSERT_EQ(reader.code, 0) << reader.err;
  ASSERT_EQ(writer.code, 0) << writer.err;
  // With the data on standard output, the status line goes to standard error.
  EXPECT_EQ(reader.err, "read 129 sectors (64.5 KiB) from /dev/sdb (0x502, port 1) into standard output\n");
  EXPECT_EQ(writer.out, "wrote 129 sectors (64.5 KiB) of standard input to /dev/sdc (0x302, port 3) at sector 200\n");
  fs::path back = work_ / "back.bin";
  ASSERT_EQ(on_board({"disk", "read", "--node", "/dev/sdc", "--sector", "200", "--count", "129", "-o", back}).code, 0);
  EXPECT_TRUE(slurp(back) == data);
  // /dev/stdout is standard output too, not the place the tool points it
  // while the library runs.
  Outcome to_stdout = on_board({"disk", "read", "--node", "/dev/sdc", "--sector", "200", "--count", "129", "-o", "/dev/stdout"});
  ASSERT_EQ(to_stdout.code, 0);
  EXPECT_TRUE(to_stdout.out == data);
  // Standard input that is a file is checked whole before anything is
  // written.
  Outcome odd = on_board({"disk", "write", "--node", "/dev/sdc", "-i", "-", "--force"}, std::string(700, 'x'));
  EXPECT_EQ(odd.code, 1);
  EXPECT_EQ(first_line(odd.err), "kqhal: standard input holds 700 bytes, not a whole number of 512-byte sectors");
}

// The start of each column of a table's header, and where its name ends.
struct Column {
  size_t start, end;
};
std::vector<Column> header_columns(const std::string& header) {
  std::vector<Column> columns;
  for (size_t i = 0; i < header.size();) {
    const size_t start = header.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    const size_t end = std::min(header.find(' ', start), header.size());
    columns.push_back({start, end});
    i = end;
  }
  return columns;
}

TEST_F(ToolTest, TablesKeepTheirColumnsAlignedAsLsblkDoes) {
  for (bool bytes : {false, true}) {
    std::vector<std::string> args = {"disks"};
    if (bytes) args.push_back("--bytes");
    Outcome r = on_board(args);
    ASSERT_EQ(r.code, 0);
    std::istringstream lines(r.out);
    std::string header;
    std::getline(lines, header);
    const std::vector<Column> c = header_columns(header);
    ASSERT_EQ(c.size(), 9u) << header;
    size_t rows = 0;
    for (std::string row; std::getline(lines, row); ++rows) {
      // NODE, TYPE, VENDOR and MODEL start where their names start; PORT,
      // STATE, SIZE and SECTOR end where theirs end.
      for (size_t left : {0, 1, 4, 5}) EXPECT_NE(row[c[left].start], ' ') << row;
      for (size_t left : {1, 4, 5}) EXPECT_EQ(row[c[left].start - 1], ' ') << row;
      for (size_t right : {2, 3, 6, 7}) {
        EXPECT_NE(row[c[right].end - 1], ' ') << row;
        EXPECT_EQ(row[c[right].end], ' ') << row;
      }
    }
    EXPECT_EQ(rows, 5u);
    EXPECT_NE(r.out.find(bytes ? " 68719476736 " : " 64 GiB "), std::string::npos) << r.out;
  }
  Outcome nand = on_board({"nand", "info"});
  EXPECT_EQ(first_line(nand.out),
            "DEV   NAME        SIZE ADDRESS      BLOCK PAGE SPARE RO ECC-CORRECTED ECC-FAILED BAD-BLOCKS");
  EXPECT_NE(nand.out.find("\nmtd15 raw      6.5 MiB 0x00180000 128 KiB 2048    64  0             0          0 -\n"),
            std::string::npos)
      << nand.out;
}

TEST_F(ToolTest, ProgressBarOnATerminalOnly) {
  // 32 MiB: a long transfer.
  const std::vector<std::string> args = {"disk", "read", "--node", "/dev/sdb", "--count", "65536", "-o", "/dev/null"};
  Outcome terminal = on_terminal(args);
  ASSERT_EQ(terminal.code, 0) << terminal.out;
  EXPECT_NE(terminal.out.find("reading  32 MiB / 32 MiB [############################] 100%"), std::string::npos)
      << terminal.out;
  EXPECT_NE(terminal.out.find("/s  0:00 left"), std::string::npos) << terminal.out;
  Outcome file_output = on_board(args);
  ASSERT_EQ(file_output.code, 0);
  EXPECT_EQ(file_output.err, "");
  Outcome quiet = on_terminal({"-q", "disk", "read", "--node", "/dev/sdb", "--count", "65536", "-o", "/dev/null"});
  EXPECT_EQ(quiet.out, "");
}

}  // namespace
}  // namespace kqhal_tool_test
