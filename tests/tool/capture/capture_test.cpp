// kqhal sim capture on simulated boards, which it reads through the same
// kernel boundary as a real one: a board with a history (a factory bad
// block, a block the bad-block manager moved onto a spare, "sys.info"
// records, data on a disk) captured into a directory replays as the board
// it was taken from, in the tool's views and in the library's calls, call
// for call; a board with a piece missing or unreadable is captured all the
// same, and the summary names the piece.
#include <sys/stat.h>

#include "os/kernel.h"
#include "sim/board/board_store.h"
#include "support/call_list.h"
#include "support/registry_guard.h"
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

constexpr char kPassword[] = "pw-0815-secret";

class CaptureTest : public ToolTest {
 protected:
  std::string captured() const { return (work_ / "captured").string(); }
  Outcome capture(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"sim", "capture", captured()};
    args.insert(args.end(), more.begin(), more.end());
    return on_board(args);
  }
  // The library's calls on the board kept in `dir`, in this process.
  static std::vector<kqhal::test::CallOutcome> calls_on(const std::string& dir, uint32_t data_sectors) {
    std::unique_ptr<kqhal::sim::LiveBoard> live = kqhal::sim::load_board(dir);
    kqhal::os::ScopedKernel scope(*live->board);
    kqhal::test::RegistryGuard registry;
    return kqhal::test::run_call_list({data_sectors, {}});
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

TEST_F(CaptureTest, ACapturedBoardReplaysAsTheBoardItWasTakenFrom) {
  fs::remove_all(board_);
  ASSERT_EQ(kqhal({"sim", "init", board_, "--bad-block", "20", "--failing-erase", "22"}).code, 0);
  // Raw block 10 (chip block 22) fails its erase: the manager moves it
  // onto a spare.
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--bbm", "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "write", "raw", "--bbm", "--offset", "0x140000", "-i", file("raw.bin", pattern(4096, 3)),
                      "--force"}).code, 0);
  ASSERT_EQ(on_board({"emrg", "set-flag", "3"}).code, 0);
  ASSERT_EQ(on_board({"exec", "stage", "0x40000"}).code, 0);
  ASSERT_EQ(on_board({"emrg", "set-ftp", "--host", "ftp.invalid", "--port", "2121", "--user", "field",
                      "--password-stdin"}, std::string(kPassword) + "\n").code, 0);
  ASSERT_EQ(on_board({"disk", "write", "--node", "/dev/sdb", "-i", file("sectors.bin", pattern(8 * 512, 4)), "--force"}).code, 0);

  Outcome r = capture({"--with-data", "8"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("mtd15 \"raw\": 52 blocks (6.5 MiB) at chip block 12, 1 bad block recorded, not read"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/dev/sdb 16 GiB of 512-byte sectors, refuses ATA IDENTIFY, data: sectors 0+8"), std::string::npos)
      << r.out;
  // Private to its owner; the password only where the record keeps it.
  EXPECT_EQ(mode_of(captured()), 0700u);
  EXPECT_EQ(mode_of(fs::path(captured()) / "nand.img"), 0600u);
  EXPECT_EQ(mode_of(fs::path(captured()) / "disks" / "sdb.img"), 0600u);
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(slurp(fs::path(captured()) / "board.json").find(kPassword), std::string::npos);
  EXPECT_NE(slurp(fs::path(captured()) / "nand.img").find(kPassword), std::string::npos);

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"disks"}, {"disk", "info", "--node", "/dev/sdc"}, {"nand", "info", "--bbm"},
        {"nand", "map"}, {"sysinfo", "show"}, {"bbm", "show"}, {"emrg", "show"}, {"exec", "status"}, {"modules"}}) {
    std::vector<std::string> args = command;
    args.insert(args.begin(), "--json");
    const json taken = json_of(command);
    args.insert(args.begin(), {"--board", captured()});
    Outcome replayed = kqhal(args);
    ASSERT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(json::parse(replayed.out), taken) << command[0];
  }

  const std::vector<kqhal::test::CallOutcome> original = calls_on(board_, 8), replay = calls_on(captured(), 8);
  EXPECT_GT(original.size(), 500u);
  const std::vector<std::string> differ = kqhal::test::disagreements(original, replay);
  EXPECT_TRUE(differ.empty()) << differ.size() << " calls disagree, the first: " << differ.front();
}

TEST_F(CaptureTest, APieceMissingOrUnreadableIsNamedAndTheRestCaptured) {
  // No MTD partition; the SATA disk's model a directory, not a file.
  json plan = json::parse(slurp(fs::path(board_) / "board.json"));
  plan["partitions"] = json::array();
  std::ofstream(fs::path(board_) / "board.json") << plan.dump(2);
  const fs::path model = fs::path(board_) / "tree/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0/model";
  ASSERT_TRUE(fs::remove(model));
  fs::create_directory(model);

  Outcome r = capture();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  flash: /proc/mtd lists no MTD device\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  /sys/block/sda/device/model: unreadable: Is a directory\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    /dev/sda 64 GiB of 512-byte sectors, answers ATA IDENTIFY\n"), std::string::npos) << r.out;
  const json summary = json::parse(kqhal({"--json", "--board", board_, "sim", "capture", (work_ / "again").string()}).out);
  EXPECT_EQ(summary["refused"], json::parse(R"([{"what": "/sys/block/sda/device/model", "why": "unreadable: Is a directory"}])"));

  // The replay has no flash either, and the rest as it was.
  Outcome info = kqhal({"--board", captured(), "nand", "info"});
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(info.err, "kqhal: no MTD partition found\n");
  Outcome disks = kqhal({"--json", "--board", captured(), "disks"});
  ASSERT_EQ(disks.code, 0) << disks.err;
  EXPECT_EQ(json::parse(disks.out), json_of({"disks"}));
}

// A bar while the flash is read, on a terminal only, and every request of
// the capture in the trace, as for any command.
TEST_F(CaptureTest, TheFlashShowsAProgressBarOnATerminalAndTheRequestsAreTraced) {
  fs::remove_all(board_);
  ASSERT_EQ(kqhal({"sim", "init", board_, "--nand-blocks", "256"}).code, 0);  // 32 MiB: a long read
  Outcome seen = on_terminal({"sim", "capture", captured()});
  ASSERT_EQ(seen.code, 0) << seen.out;
  EXPECT_NE(seen.out.find("\rreading flash  "), std::string::npos) << seen.out;
  EXPECT_NE(seen.out.find("100%"), std::string::npos) << seen.out;
  const fs::path trace = work_ / "trace.txt";
  Outcome piped = on_board({"--trace", trace.string(), "sim", "capture", (work_ / "piped").string()});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("reading flash"), std::string::npos) << piped.err;
  const std::string requests = slurp(trace);
  EXPECT_NE(requests.find("readlink(\"/sys/block/sda\")"), std::string::npos);
  EXPECT_NE(requests.find("open(\"/dev/mtd15\""), std::string::npos);
}

// The kernel's bad blocks are recorded, not read: what a bad block holds
// is not the board's data (and may not read at all).
TEST_F(CaptureTest, BadBlocksAreRecordedNotRead) {
  fs::remove_all(board_);
  ASSERT_EQ(kqhal({"sim", "init", board_, "--failing-erase", "22"}).code, 0);
  // "raw" block 10 (chip block 22) holds data, then goes bad when its
  // erase fails.
  ASSERT_EQ(on_board({"nand", "write", "raw", "--offset", "0x140000", "-i", file("d.bin", pattern(4096, 5)), "--force"}).code, 0);
  ASSERT_EQ(on_board({"nand", "erase", "raw", "--offset", "0x140000", "--blocks", "1", "--mark-bad", "--force"}).code, 0);
  ASSERT_EQ(capture().code, 0);
  fs::path replayed = work_ / "replayed.img";
  Outcome r = kqhal({"--board", captured(), "nand", "dump", "raw", "--bad-blocks=dump", "-s", "0x140000", "-l", "4096", "-o",
                     replayed.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(replayed) == std::string(4096, '\xff')) << "block 10 was not read into the capture";
  EXPECT_EQ(json::parse(kqhal({"--json", "--board", captured(), "nand", "info", "raw"}).out)["partitions"][0]["bad_blocks"],
            json::array({10}));
}

// Partitions lie where the kernel says they lie, also with a gap between
// them.
TEST_F(CaptureTest, PartitionsWithGapsKeepTheirPlaces) {
  fs::remove_all(board_);
  ASSERT_EQ(kqhal({"sim", "init", board_}).code, 0);
  edit_board(board_, [](json& plan) {
    plan["partitions"][1]["first_block"] = 6;  // "sys.info" 6-13, after a gap of two blocks
    plan["partitions"][2]["first_block"] = 16;  // "raw" 16-63, after another
    plan["partitions"][2]["block_count"] = 48;
  });
  ASSERT_EQ(on_board({"nand", "write", "raw", "-i", file("d.bin", pattern(4096, 6)), "--force"}).code, 0);
  ASSERT_EQ(capture().code, 0) << "the capture";
  // On the captured chip they lie where they lay, so the model shows their
  // offsets itself (none is kept as a captured text).
  const json nand = json::parse(slurp(fs::path(captured()) / "board.json"))["nand"];
  EXPECT_EQ(nand["block_count"], 64);
  for (const auto& [index, first] : {std::pair{0, 0}, std::pair{1, 6}, std::pair{2, 16}}) {
    EXPECT_EQ(nand["partitions"][index]["first_block"], first) << index;
    EXPECT_FALSE(nand["partitions"][index]["attributes"].contains("offset")) << index;
  }
  for (const std::vector<std::string>& command : {std::vector<std::string>{"nand", "info"}, {"nand", "map"}}) {
    std::vector<std::string> args = command;
    args.insert(args.begin(), {"--json", "--board", captured()});
    Outcome replayed = kqhal(args);
    ASSERT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(json::parse(replayed.out), json_of(command)) << command[1];
  }
}

// A disk whose data cannot be read everywhere is captured all the same:
// the failing sectors are named (not the range's first) and fail on the
// replay too, the others read as they did.
TEST_F(CaptureTest, UnreadableSectorsAreRecordedAndTheRestCaptured) {
  fs::remove_all(board_);
  ASSERT_EQ(kqhal({"sim", "init", board_, "--failing-read", "usb:5", "--failing-read", "usb:9"}).code, 0);
  const std::string data = pattern(16 * 512, 7);
  ASSERT_EQ(on_board({"disk", "write", "--node", "/dev/sdb", "-i", file("d.bin", data), "--force"}).code, 0);
  Outcome r = capture({"--with-data", "16"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("    /dev/sdb: 2 sectors of the data unreadable (Input/output error): 5 and 9; they fail on the "
                       "replay too\n"),
            std::string::npos)
      << r.out;
  fs::path back = work_ / "back.bin";
  Outcome failing = kqhal({"--board", captured(), "disk", "read", "--node", "/dev/sdb", "--count", "16", "-o", back.string()});
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(first_line(failing.err), "kqhal: read of sector 5 of /dev/sdb failed: Input/output error; 5 sectors (2.5 KiB) "
                                     "before it went to " + back.string());
  ASSERT_EQ(kqhal({"--board", captured(), "disk", "read", "--node", "/dev/sdb", "--sector", "10", "--count", "6", "-o",
                   back.string()}).code, 0);
  EXPECT_TRUE(slurp(back) == data.substr(10 * 512)) << "the sectors after the failing ones";
}

TEST_F(CaptureTest, TheDirectoryMustBeNewOrEmptyAndTheRangeWhole) {
  fs::create_directories(fs::path(captured()) / "something");
  Outcome r = capture();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kqhal: " + captured() + " is not empty\n");
  for (const char* range : {"0", "x", "5+", "+5"}) {
    Outcome bad = capture({"--with-data", range});
    EXPECT_EQ(bad.code, 2) << range;
    EXPECT_EQ(bad.err.rfind("kqhal: --with-data: ", 0), 0u) << bad.err;
  }
}

}  // namespace
}  // namespace kqhal_tool_test
