// A board kept in a directory as shared hardware: kqhal commands and
// applications on the simulated-board library, run at once on one board,
// all find their writes in place; a killed application leaves every sector
// it had written; a command that fails half-way leaves what it did before;
// read-only commands change nothing in the directory; a broken board is
// refused by the tool and by the library alike, with the same message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "os/kernel.h"
#include "sim/board/board_store.h"
#include "support/file_text.h"
#include "support/stdout_capture.h"

namespace kqhal::sim {
namespace {
namespace fs = std::filesystem;
using test::slurp;

// ---- processes ------------------------------------------------------------------

// A child process with its standard output on a pipe and its standard
// input on another (closed to end it), its standard error in a file.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end
  int in = -1;   // write end
  fs::path err;
};

// Starts `argv`; `board` non-empty: with KQHAL_BOARD set to it.
Child start(const std::vector<std::string>& argv, const fs::path& err, const std::string& board = "") {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return {};
  Child c;
  c.err = err;
  c.pid = fork();
  if (c.pid == 0) {
    if (board.empty()) unsetenv("KQHAL_BOARD");
    else setenv("KQHAL_BOARD", board.c_str(), 1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(e, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  c.out = out[0];
  c.in = in[1];
  return c;
}

// One line of the child's output (without its newline); empty at its end.
std::string read_line(const Child& c) {
  std::string line;
  char ch = 0;
  while (::read(c.out, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

struct Ended {
  int code = -1;  // the exit status, or -1 when killed
  std::string out, err;
};

// Ends the child's input, takes the rest of its output and waits for it.
Ended finish(Child& c) {
  ::close(c.in);
  Ended e;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(c.out, buf, sizeof buf)) > 0) e.out.append(buf, static_cast<size_t>(n));
  ::close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e.err = slurp(c.err);
  return e;
}

// ---- what sectors and pages hold ---------------------------------------------------

// The pattern board_writer writes into a sector.
std::vector<uint8_t> app_sector(uint64_t sector) {
  std::vector<uint8_t> v(512);
  for (unsigned i = 0; i < 512; ++i) v[i] = static_cast<uint8_t>(sector * 131u + i * 7u + 1u);
  return v;
}

// The bytes of the tool's write number `n`.
std::string tool_bytes(size_t len, int n) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 13 + static_cast<size_t>(n) * 29 + 5) % 251);
  return s;
}

std::string disk_bytes(const BlockDisk& disk, uint64_t sector, size_t len) {
  std::string s(len, '\0');
  EXPECT_EQ(disk.medium().read(sector * 512, s.data(), len), 0);
  return s;
}

// Chip blocks of "raw" begin at block 12 of the default board.
constexpr uint64_t kRawStart = 12ull * 128 * 1024;

std::string flash_bytes(NandChip& chip, uint64_t raw_offset, size_t len) {
  std::string s(len, '\0');
  EccEvents events;
  EXPECT_EQ(chip.read(kRawStart + raw_offset, reinterpret_cast<uint8_t*>(s.data()), len, events), 0);
  EXPECT_EQ(events.failed, 0u) << "a clean read";
  return s;
}

// ---- the board directory as files -------------------------------------------------

// Everything a change would show: each path's kind, size, allocated blocks,
// modification time and, for files that are not disk images, a digest of
// the content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return all;
  auto describe = [](const fs::path& p) {
    struct stat st{};
    lstat(p.c_str(), &st);
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_blocks) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode) && p.extension() != ".img") d += " " + std::to_string(std::hash<std::string>{}(slurp(p)));
    if (p.filename() == "nand.img") d += " " + std::to_string(std::hash<std::string>{}(slurp(p)));
    return d;
  };
  all[dir.string()] = describe(dir);
  for (auto& e : fs::recursive_directory_iterator(dir)) all[e.path().string()] = describe(e.path());
  return all;
}

class SharedBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqhal-shared-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    board_ = work_ / "board";
  }
  void TearDown() override { fs::remove_all(work_); }

  void make_board(const BoardPlan& plan = {}) { init_board(board_, plan); }

  // The tool on the board; each child's error output in its own file.
  Child tool(std::vector<std::string> args, const fs::path& board) {
    args.insert(args.begin(), {KQHAL_TOOL, "--board", board.string()});
    return start(args, work_ / ("err" + std::to_string(++children_)));
  }
  Ended run_tool(std::vector<std::string> args) {
    Child c = tool(std::move(args), board_);
    return finish(c);
  }
  Child app(std::vector<std::string> args, const fs::path& board, const char* program = BOARD_WRITER) {
    args.insert(args.begin(), program);
    return start(args, work_ / ("err" + std::to_string(++children_)), board.string());
  }
  fs::path file(const std::string& name, const std::string& content) {
    fs::path p = work_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path work_, board_;
  int children_ = 0;
};

TEST_F(SharedBoardTest, ProcessesAtOnceLoseNoWrite) {
  make_board();
  // An application that writes and keeps running while everything else
  // happens, so that its exit comes last.
  Child holder = app({"0x502", "1", "/dev/sdb", "5000", "32", "hold"}, board_);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(read_line(holder), std::to_string(5000 + i));
  ASSERT_EQ(read_line(holder), "holding");

  // Sixteen commands and a second application, started together: sector
  // writes to two disks, NAND writes to four blocks of "raw", three changes
  // of the "sys.info" record.
  std::vector<Child> children;
  for (int n = 0; n < 5; ++n) {
    fs::path in = file("usb" + std::to_string(n), tool_bytes(4096, n));
    children.push_back(tool({"disk", "write", "--node", "/dev/sdb", "--sector", std::to_string(100 + 64 * n), "-i",
                             in.string(), "--force"},
                            board_));
    fs::path card = file("card" + std::to_string(n), tool_bytes(4096, 10 + n));
    children.push_back(tool({"disk", "write", "--node", "/dev/sdd", "--sector", std::to_string(300 + 64 * n), "-i",
                             card.string(), "--force"},
                            board_));
  }
  for (int b = 0; b < 3; ++b) {
    fs::path in = file("raw" + std::to_string(b), tool_bytes(4096, 20 + b));
    children.push_back(tool({"nand", "write", "raw", "--offset", std::to_string((2 + b) * 0x20000), "-i", in.string(),
                             "--force"},
                            board_));
  }
  children.push_back(tool({"emrg", "set-flag", "7"}, board_));
  children.push_back(tool({"emrg", "set-resets", "9"}, board_));
  children.push_back(tool({"emrg", "set-desc", "/mnt/usb/a.desc"}, board_));
  children.push_back(app({"0x301", "3", "/dev/sdd", "6000", "32"}, board_));
  ASSERT_EQ(children.size(), 17u);
  for (Child& c : children) {
    Ended e = finish(c);
    EXPECT_EQ(e.code, 0) << e.err;
  }

  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    auto live = load_board(board_);
    const BlockDisk& usb = *live->usb.disk;
    const BlockDisk& card = *live->reader.slots[1].disk;
    for (int n = 0; n < 5; ++n) {
      EXPECT_EQ(disk_bytes(usb, 100 + 64 * n, 4096), tool_bytes(4096, n)) << "USB disk write " << n;
      EXPECT_EQ(disk_bytes(card, 300 + 64 * n, 4096), tool_bytes(4096, 10 + n)) << "card write " << n;
    }
    for (uint64_t s = 0; s < 32; ++s) {
      const std::vector<uint8_t> a = app_sector(5000 + s), b = app_sector(6000 + s);
      EXPECT_EQ(disk_bytes(usb, 5000 + s, 512), std::string(a.begin(), a.end())) << "held application, " << s;
      EXPECT_EQ(disk_bytes(card, 6000 + s, 512), std::string(b.begin(), b.end())) << "second application, " << s;
    }
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(flash_bytes(live->flash->chip(), (2 + b) * 0x20000ull, 4096), tool_bytes(4096, 20 + b)) << "raw " << b;
    }
    // The record's writers take turns across processes: every change is in.
    os::ScopedKernel scope(*live->board);
    SysInfoHeader header{};
    SysInfoParam param{};
    int found = 0;
    test::output_of([&] {
      NandHandle* h = kqhal_NandOpen("sys.info", 0);
      if (!h) return;
      found = kqhal_ReadSysInfo(h, &header, &param);
      kqhal_NandClose(&h);
    });
    EXPECT_EQ(found, 1) << "a valid record";
    const bool flag = param.EmrgFlag == 7, resets = param.AbnResetCnt == 9,
               desc = std::string(param.DescPath) == "/mnt/usb/a.desc";
    EXPECT_TRUE(flag && resets && desc) << "flag " << int(param.EmrgFlag) << ", resets " << int(param.AbnResetCnt)
                                        << ", descriptor " << param.DescPath;
  };
  check("while the first application runs");
  Ended held = finish(holder);
  EXPECT_EQ(held.code, 0) << held.err;
  check("after it exited");
}

TEST_F(SharedBoardTest, KilledApplicationLeavesEverySectorItWrote) {
  make_board();
  Child writer = app({"0x502", "1", "/dev/sdb", "2000", "0"}, board_);
  uint64_t last = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string line = read_line(writer);
    ASSERT_FALSE(line.empty()) << slurp(writer.err);
    last = std::stoull(line);
  }
  ::kill(writer.pid, SIGKILL);
  Ended e = finish(writer);
  EXPECT_EQ(e.code, -1) << "killed";
  ASSERT_GE(last, 2299u);
  auto live = load_board(board_);
  for (uint64_t s = 2000; s <= last; ++s) {
    const std::vector<uint8_t> want = app_sector(s);
    ASSERT_EQ(disk_bytes(*live->usb.disk, s, 512), std::string(want.begin(), want.end())) << "sector " << s;
  }
}

TEST_F(SharedBoardTest, FailedCommandsLeaveWhatTheyDidBefore) {
  BoardPlan plan;
  plan.usb.failing_writes = {4096 + 100};  // in the second MiB of the write below
  plan.failing_erases = {12 + 2};          // block 2 of "raw"
  make_board(plan);
  const std::string data = tool_bytes(2 << 20, 1), page = tool_bytes(2048, 2);
  EXPECT_EQ(run_tool({"disk", "write", "--node", "/dev/sdb", "--sector", "2048", "-i", file("two", data).string(),
                      "--force"})
                .code,
            1);
  fs::path page_file = file("page", page);
  for (int block : {1, 2, 3}) {
    ASSERT_EQ(run_tool({"nand", "write", "raw", "--offset", std::to_string(block * 0x20000), "-i", page_file.string(),
                        "--force"})
                  .code,
              0);
  }
  run_tool({"nand", "erase", "raw", "--force"});  // stops at block 2, or goes on past it

  auto live = load_board(board_);
  EXPECT_EQ(disk_bytes(*live->usb.disk, 2048, 1 << 20), data.substr(0, 1 << 20)) << "the first MiB was written";
  EXPECT_EQ(disk_bytes(*live->usb.disk, 4096 + 100, 512), std::string(512, '\0')) << "the failing sector was not";
  NandChip& chip = live->flash->chip();
  EXPECT_TRUE(chip.block_erased(12 + 1)) << "erased before the failing block";
  EXPECT_EQ(chip.page_data((12 + 2) * 64), std::vector<uint8_t>(page.begin(), page.end())) << "the failing block";
}

TEST_F(SharedBoardTest, ReadOnlyCommandsWriteNothingInTheBoard) {
  make_board();
  ASSERT_EQ(run_tool({"disk", "write", "--node", "/dev/sdb", "--sector", "8", "-i", file("s", tool_bytes(4096, 3)).string(),
                      "--force"})
                .code,
            0);
  ASSERT_EQ(run_tool({"emrg", "set-flag", "3"}).code, 0);
  const fs::path out = work_ / "out";
  const std::vector<std::vector<std::string>> commands = {
      {"disks"},
      {"disk", "info", "--node", "/dev/sdb"},
      {"disk", "read", "--node", "/dev/sdb", "--sector", "8", "--count", "8", "-o", out.string()},
      {"nand", "info"},
      {"nand", "dump", "sys.info", "-o", out.string()},
      {"sysinfo", "show"},
      {"--json", "sysinfo", "show"},
  };
  const auto before = snapshot(board_);
  for (const auto& command : commands) {
    Ended e = run_tool(command);
    EXPECT_EQ(e.code, 0) << command[0] << ": " << e.err;
    EXPECT_EQ(snapshot(board_), before) << command[0] << " " << (command.size() > 1 ? command[1] : "");
  }
}

// The message of a board.json that cannot be taken.
std::string bad(const fs::path& dir, const std::string& why) {
  return "bad board description " + (dir / "board.json").string() + ": " + why;
}

TEST_F(SharedBoardTest, BrokenBoardsAreRefusedByToolAndLibraryAlike) {
  using Json = nlohmann::json;
  auto edit_json = [](const std::function<void(Json&)>& change) {
    return [change](const fs::path& dir) {
      Json j = Json::parse(slurp(dir / "board.json"));
      change(j);
      std::ofstream(dir / "board.json") << j.dump(2);
    };
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> breaks;
    std::function<std::string(const fs::path&)> message;
  };
  const Case cases[] = {
      {"missing directory", [](const fs::path& d) { fs::remove_all(d); },
       [](const fs::path& d) { return "no board in " + d.string() + ": no such directory"; }},
      {"missing board.json", [](const fs::path& d) { fs::remove(d / "board.json"); },
       [](const fs::path& d) { return "no board in " + d.string() + ": no board.json"; }},
      {"board.json not JSON", [](const fs::path& d) { std::ofstream(d / "board.json") << "{\"sata\": "; },
       [](const fs::path& d) { return bad(d, "is not JSON"); }},
      {"a text for a number", edit_json([](Json& j) { j["usb"]["sectors"] = "many"; }),
       [](const fs::path& d) { return bad(d, "\"usb.sectors\" must be a whole number from 0 to 18446744073709551615, not a text"); }},
      {"a float for an integer", edit_json([](Json& j) { j["usb"]["sectors"] = 1e96; }),
       [](const fs::path& d) { return bad(d, "\"usb.sectors\" must be a whole number from 0 to 18446744073709551615, not 1e+96"); }},
      {"a partition off the chip", edit_json([](Json& j) { j["partitions"][2]["block_count"] = 60; }),
       [](const fs::path& d) { return bad(d, "\"partitions[2]\" must lie on the chip's 64 blocks"); }},
      {"missing disk image", [](const fs::path& d) { fs::remove(d / "disks" / "card0.img"); },
       [](const fs::path& d) {
         return "the disk image " + (d / "disks" / "card0.img").string() + " cannot be opened: No such file or directory";
       }},
      {"short disk image", [](const fs::path& d) { fs::resize_file(d / "disks" / "usb.img", 4096); },
       [](const fs::path& d) {
         return "the disk image " + (d / "disks" / "usb.img").string() + " holds 4096 bytes, not 17179869184";
       }},
      {"short nand.img", [](const fs::path& d) { fs::resize_file(d / "nand.img", 2112 * 64); },
       [](const fs::path& d) { return "the NAND image " + (d / "nand.img").string() + " holds 135168 bytes, not 8650752"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = work_ / ("broken" + std::to_string(++n));
    init_board(dir);
    c.breaks(dir);
    const auto before = snapshot(dir);
    const std::string message = c.message(dir);
    Child t = tool({"disks"}, dir);
    Ended by_tool = finish(t);
    EXPECT_EQ(by_tool.code, 1);
    EXPECT_NE(by_tool.err.find("kqhal: " + message), std::string::npos) << by_tool.err;
    Child a = app({"0x502", "1", "/dev/sdb", "0", "1"}, dir);
    Ended by_library = finish(a);
    EXPECT_EQ(by_library.code, 1);
    EXPECT_NE(by_library.err.find("kqhal (simulated board): " + message), std::string::npos) << by_library.err;
    EXPECT_EQ(by_library.out, "") << "the application did not run";
    EXPECT_EQ(snapshot(dir), before) << "the directory is as it was";
  }
  // Without KQHAL_BOARD the library runs on a fresh board that is not kept,
  // and says so.
  Child fresh = app({"0x502", "1", "/dev/sdb", "0", "1"}, "");
  Ended e = finish(fresh);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("KQHAL_BOARD is not set; running on a fresh board that is not kept"), std::string::npos) << e.err;
}

// ---- one manager, and "sys.info" writers, across processes ------------------

// The lines nand_writer and sysinfo_setter print begin with "> ", apart
// from the library's own lines on the same output.
std::vector<std::string> own_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("> ", 0) == 0) lines.push_back(line.substr(2));
  }
  return lines;
}

// The next of the child's own lines (empty at its end); the library's
// lines before it go to `before`.
std::string read_reply(const Child& c, std::string* before = nullptr) {
  for (;;) {
    std::string line = read_line(c);
    if (line.empty() || line.rfind("> ", 0) == 0) return line.empty() ? line : line.substr(2);
    if (before) *before += line + "\n";
  }
}

// The logical blocks of "raw" its manager has moved onto spares, as
// `kqhal --json nand info --bbm` lists them.
std::vector<uint32_t> remapped_blocks(const nlohmann::json& info) {
  std::vector<uint32_t> blocks;
  for (const auto& p : info["partitions"]) {
    if (p["name"] != "raw") continue;
    for (const auto& r : p["manager"]["remapped"]) blocks.push_back(r["block"].get<uint32_t>());
  }
  return blocks;
}

// The page nand_writer writes into page `page` of logical block `block`.
std::string managed_page(uint64_t block, uint64_t page) {
  std::string s(2048, '\0');
  for (unsigned i = 0; i < 2048; ++i) s[i] = static_cast<char>(block * 37u + page * 11u + i * 3u + 1u);
  return s;
}

// 512 chip blocks: "raw" has 500, 11 of them spares for the manager.
BoardPlan big_flash() {
  BoardPlan plan;
  plan.nand_blocks = 512;
  plan.partitions.back().block_count = 512 - 12;
  return plan;
}

// What the board's manager reads at `offset` of "raw", from this process.
std::string read_managed(LiveBoard& live, uint32_t offset, uint32_t len) {
  os::ScopedKernel scope(*live.board);
  std::string s(len, '\0');
  test::output_of([&] {
    NandHandle* h = kqhal_NandOpen("raw", 1);
    if (!h) return;
    if (kqhal_NandRead(h, offset, s.data(), len) != len) s.clear();
    kqhal_NandClose(&h);
  });
  return s;
}

TEST_F(SharedBoardTest, EightApplicationsShareOneManagerAndLoseNoPage) {
  BoardPlan plan = big_flash();
  // Every application's range holds a block whose programs fail: the one
  // that writes meets it and its manager moves the block onto a spare.
  for (uint32_t k = 0; k < 8; ++k) plan.failing_block_programs.push_back(12 + 4 * k + 1);
  make_board(plan);
  std::vector<Child> apps;
  for (int k = 0; k < 8; ++k) apps.push_back(app({std::to_string(4 * k), "4"}, board_, NAND_WRITER));
  int holder = -1, refused = 0;
  for (int k = 0; k < 8; ++k) {
    std::string log;
    const std::string first = read_reply(apps[k], &log);
    if (first == "holding") {
      EXPECT_EQ(holder, -1) << "applications " << holder << " and " << k << " both hold the manager";
      holder = k;
    } else {
      EXPECT_EQ(first, "refused") << slurp(apps[k].err);
      EXPECT_NE(log.find("[LOG]ERR:NandOpen:Bbm Busy,Dev=raw "), std::string::npos) << log;
      ++refused;
    }
  }
  ASSERT_NE(holder, -1);
  EXPECT_EQ(refused, 7);
  for (int k = 0; k < 8; ++k) {
    if (k == holder) continue;
    Ended e = finish(apps[k]);
    EXPECT_EQ(e.code, 3) << e.err;
  }

  // While it holds the manager, the tool's writes of "raw" are refused
  // too, plain or through a manager of their own, and change nothing.
  const fs::path page = file("page", tool_bytes(2048, 1));
  const uint32_t far = 40 * 0x20000;
  Ended plain = run_tool({"nand", "write", "raw", "--offset", std::to_string(far), "-i", page.string(), "--force"});
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.err.find("kqhal: \"raw\" (/dev/mtd15) is in the hands of the bad-block manager of another process: "
                           "nothing written"),
            std::string::npos)
      << plain.err;
  Ended erase = run_tool({"nand", "erase", "raw", "--offset", std::to_string(far), "--length", "0x20000", "--force"});
  EXPECT_EQ(erase.code, 1);
  EXPECT_NE(erase.err.find("another process: nothing erased"), std::string::npos) << erase.err;
  Ended managed = run_tool({"nand", "write", "raw", "--bbm", "--offset", std::to_string(far), "-i", page.string(), "--force"});
  EXPECT_EQ(managed.code, 1);
  EXPECT_NE(managed.err.find("cannot open \"raw\" (/dev/mtd15) through the bad-block manager: the manager of another "
                             "process holds it"),
            std::string::npos)
      << managed.err;
  EXPECT_TRUE(load_board(board_)->flash->chip().block_erased(12 + 40)) << "nothing reached the flash";

  Ended wrote = finish(apps[holder]);
  EXPECT_EQ(wrote.code, 0) << wrote.err;
  long acknowledged = 0, lost = 0;
  auto live = load_board(board_);
  for (const std::string& line : own_lines(wrote.out)) {
    uint32_t block = 0, pg = 0;
    ASSERT_EQ(sscanf(line.c_str(), "%u %u", &block, &pg), 2) << "a write that failed: " << line;
    ++acknowledged;
    if (read_managed(*live, block * 0x20000 + pg * 2048, 2048) != managed_page(block, pg)) ++lost;
  }
  EXPECT_EQ(acknowledged, 4 * 64) << "every page of the holder's four blocks, the failing one on its spare";
  EXPECT_EQ(lost, 0) << "acknowledged pages lost";
  Ended info = run_tool({"--json", "nand", "info", "--bbm"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(remapped_blocks(nlohmann::json::parse(info.out)), std::vector<uint32_t>{4u * holder + 1})
      << "the failing block went onto a spare";
}

TEST_F(SharedBoardTest, ManagedToolWritesAtOnceAreRefusedOrKept) {
  BoardPlan plan = big_flash();
  for (uint32_t b = 0; b < 8; ++b) plan.failing_block_programs.push_back(12 + b);  // each write needs a spare
  make_board(plan);
  std::vector<Child> writes;
  for (int b = 0; b < 8; ++b) {
    const fs::path in = file("block" + std::to_string(b), tool_bytes(4096, 40 + b));
    writes.push_back(tool({"nand", "write", "raw", "--bbm", "--offset", std::to_string(b * 0x20000), "-i", in.string(),
                           "--force"},
                          board_));
  }
  std::vector<int> kept;
  for (int b = 0; b < 8; ++b) {
    Ended e = finish(writes[b]);
    if (e.code == 0) {
      kept.push_back(b);
      continue;
    }
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find("the manager of another process holds it"), std::string::npos) << e.err;
  }
  EXPECT_FALSE(kept.empty()) << "one of them held the manager";
  auto live = load_board(board_);
  for (int b : kept) {
    EXPECT_TRUE(read_managed(*live, b * 0x20000, 4096) == tool_bytes(4096, 40 + b)) << "block " << b << " was reported written";
  }
}

TEST_F(SharedBoardTest, SysInfoSettersInEightProcessesLoseNoChange) {
  make_board();
  constexpr int kRounds = 12;
  std::vector<Child> setters;
  for (int field = 3; field <= 10; ++field) {
    setters.push_back(app({std::to_string(field), std::to_string(kRounds)}, board_, SYSINFO_SETTER));
  }
  for (Child& c : setters) {
    Ended e = finish(c);
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(own_lines(e.out).size(), static_cast<size_t>(kRounds)) << "every change reported stored";
    EXPECT_EQ(own_lines(e.out).back(), "stored " + std::to_string(kRounds));
  }
  auto live = load_board(board_);
  os::ScopedKernel scope(*live->board);
  SysInfoHeader header{};
  SysInfoParam param{};
  test::output_of([&] {
    NandHandle* h = kqhal_NandOpen("sys.info", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kqhal_ReadSysInfo(h, &header, &param), 1);
    kqhal_NandClose(&h);
  });
  // Types 3 to 6 in entries 0 to 3, the "Ma" version in 4, types 7 and 8
  // in 5 and 6.
  const int entry_of_field[] = {0, 1, 2, 3, 5, 6, 4};
  for (int field = 3; field <= 9; ++field) {
    const VersionEntry& e = param.Versions[entry_of_field[field - 3]];
    EXPECT_EQ(e.Ver, static_cast<uint32_t>(field * 1000 + kRounds)) << "field " << field;
    EXPECT_EQ(e.Time, static_cast<uint32_t>(kRounds)) << "field " << field;
  }
  EXPECT_EQ(param.AbnResetCnt, kRounds);
  EXPECT_EQ(header.Index, 8u * kRounds) << "every change was made on the one before it";
}

}  // namespace
}  // namespace kqhal::sim
