// The module table behind the load, unload and loaded calls, and the
// command-output search they use: which codes run which fixed command line,
// what reaches the callback, and how "lsmod" output is read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "kqhal.h"
#include "platform/log_messages.h"
#include "sim/kernel/board.h"
#include "sim/platform/module_list.h"

namespace kqhal {
namespace {

using test::LogCapture;
using test::messages;
using Commands = std::vector<std::string>;

// Checks which shell command each module code runs, what the callback hears and how command output
// is searched. A simulated shell records every command line, and a simulated module list answers
// insmod, rmmod and lsmod with exit codes and text. The load and unload calls return the exit code
// and also pass it to the callback, while the loaded test searches the output of lsmod. Later
// tests call that search directly with prepared output, and the last one uses a board on which no
// shell starts.
const std::string kStorageLoad = "insmod /lib/modules/3.0.8/usb/usb-storage.ko";
const std::string kStorageUnload = "rmmod usb-storage";
const std::string kWifiLoad = "insmod /appset/ko/8188eu.ko";
const std::string kWifiUnload = "rmmod 8188eu";
const std::string kAcmLoad = "insmod /lib/modules/3.0.8/usb/cdc-acm.ko";
const std::string kAcmUnload = "rmmod cdc-acm";

// What the callback was told.
struct Told {
  unsigned code;
  int result;
};
// The callback is a plain function without a context argument, so what it hears has to be kept in
// a global. It must be cleared before each case, or the counts would include earlier calls.
std::vector<Told> g_told;
void remember(unsigned code, int result) { g_told.push_back({code, result}); }

class Modules : public testing::Test {
 protected:
  Modules() : modules(sim::ModuleList::install(*board)) {
    sim::add_board_module_files(*board);
    g_told.clear();
  }
  const Commands& commands() { return board->shell().history(); }

  // The module list is installed on this board by the constructor's initializer, so the board has
  // to be declared first.
  sim::ScopedBoard board;
  std::shared_ptr<sim::ModuleList> modules;
};

// Code 0x10000201 equals 0x201 in its low 16 bits and is still refused, so the whole code is
// compared. Other refused codes sit next to supported ones, such as 0x2FF and 0x304 around 0x300
// to 0x303.
TEST_F(Modules, EachCodeRunsOnlyItsTablesFixedCommands) {
  struct Case {
    unsigned code;
    std::optional<std::string> load, unload;  // nullopt: the call runs nothing
  } cases[] = {
      {0x201, kStorageLoad, std::nullopt},  // loads as mass storage, never unloads
      {0x300, kStorageLoad, kStorageUnload}, {0x303, kStorageLoad, kStorageUnload},
      {0x401, kStorageLoad, kStorageUnload}, {0x402, kStorageLoad, kStorageUnload},
      {0x501, kStorageLoad, kStorageUnload}, {0x503, kStorageLoad, kStorageUnload},
      {0x1001, kWifiLoad, kWifiUnload},      {0x1101, kAcmLoad, kAcmUnload},
      {0x200, std::nullopt, std::nullopt},   {0x202, std::nullopt, std::nullopt},
      {0x2FF, std::nullopt, std::nullopt},   {0x304, std::nullopt, std::nullopt},
      {0x400, std::nullopt, std::nullopt},   {0x403, std::nullopt, std::nullopt},
      {0x500, std::nullopt, std::nullopt},   {0x504, std::nullopt, std::nullopt},
      {0x999, std::nullopt, std::nullopt},   {0x1000, std::nullopt, std::nullopt},
      {0x1002, std::nullopt, std::nullopt},  {0x1100, std::nullopt, std::nullopt},
      {0x1102, std::nullopt, std::nullopt},  {0x0, std::nullopt, std::nullopt},
      {0xFFFFFFFF, std::nullopt, std::nullopt}, {0x10000201, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Several codes load the same usb-storage module, and insmod refuses one that is already
    // loaded. A new board for each case keeps an earlier load from changing the result.
    sim::ScopedBoard b;
    auto list = sim::ModuleList::install(*b);
    sim::add_board_module_files(*b);
    g_told.clear();
    const int loaded = c.load ? 0 : -1;
    EXPECT_EQ(kqHalLoad(c.code, remember), loaded) << std::hex << c.code;
    // The expected list grows with each call. For 0x300 it ends as insmod, lsmod, rmmod; for 0x201
    // it stops after lsmod, because its unload answers -1 and runs nothing.
    Commands expected;
    if (c.load) expected.push_back(*c.load);
    EXPECT_EQ(b->shell().history(), expected) << std::hex << c.code;

    // The question comes between load and unload, so a supported code must answer 1. An
    // unsupported one answers 0, not the -1 of the other two calls.
    EXPECT_EQ(kqHalIsLoad(c.code), c.load ? 1 : 0) << std::hex << c.code;
    if (c.load) expected.push_back("lsmod");
    EXPECT_EQ(b->shell().history(), expected) << std::hex << c.code << ": unsupported codes run no lsmod";

    const int unloaded = c.unload ? 0 : -1;
    EXPECT_EQ(kqHalUnload(c.code, remember), unloaded) << std::hex << c.code;
    if (c.unload) expected.push_back(*c.unload);
    EXPECT_EQ(b->shell().history(), expected) << std::hex << c.code;

    ASSERT_EQ(g_told.size(), 2u) << "the callback hears every call, supported or not";
    EXPECT_EQ(g_told[0].code, c.code);
    EXPECT_EQ(g_told[0].result, loaded);
    EXPECT_EQ(g_told[1].code, c.code);
    EXPECT_EQ(g_told[1].result, unloaded);
  }
}

TEST_F(Modules, ExitCodesPassThroughUnchanged) {
  EXPECT_EQ(kqHalLoad(0x301, remember), 0);
  EXPECT_EQ(kqHalLoad(0x301, remember), 1) << "insmod refuses a module already loaded";
  EXPECT_EQ(kqHalUnload(0x1001, remember), 1) << "rmmod of a module not loaded";
  modules->fail_insmod("8188eu", 2);
  // With a null callback the exit code is still returned, but nothing is recorded, so this call is
  // not among the five counted below.
  EXPECT_EQ(kqHalLoad(0x1001, nullptr), 2);
  board->remove("/lib/modules/3.0.8/usb/cdc-acm.ko");
  EXPECT_EQ(kqHalLoad(0x1101, remember), 1) << "no module file";
  // The module was loaded through 0x301 and is unloaded here through 0x402, as both codes share
  // it. The user count makes rmmod refuse.
  modules->set_users("usb-storage", 1);
  EXPECT_EQ(kqHalUnload(0x402, remember), 1) << "a module in use stays";
  EXPECT_TRUE(modules->loaded("usb_storage"));
  ASSERT_EQ(g_told.size(), 5u);
  const int told[] = {0, 1, 1, 1, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(g_told[i].result, told[i]) << i;
  EXPECT_EQ(kqHalLoad(0x999, nullptr), -1);
  EXPECT_EQ(kqHalUnload(0x201, nullptr), -1);
}

// Both spellings of a name count, "cdc-acm" and "cdc_acm", and the text may stand anywhere in a
// line, even in the list of users. Empty output means not loaded, whatever the exit code.
TEST_F(Modules, LoadedTestReadsLsmodLines) {
  // The shell's answer to "lsmod" for each case.
  struct Case {
    unsigned code;
    std::string lsmod;
    int exit_code;
    int loaded;
  } cases[] = {
      {0x1101, "Module                  Size  Used by\ncdc-acm 16384 0\n", 0, 1},
      {0x1101, "Module                  Size  Used by\ncdc_acm                16384  0\n", 0, 1},  // the kernel's name
      {0x301, "Module                  Size  Used by\nusb_storage            41344  1 uas\n", 0, 1},
      {0x301, "scsi_mod 1 2 usb-storage,sd_mod\n", 0, 1},  // a line naming it is enough
      {0x1001, "Module                  Size  Used by\n8188eu                794624  0\n", 0, 1},
      {0x1001, "Module                  Size  Used by\ncdc_acm                16384  0\n", 0, 0},
      {0x301, "", 0, 0},
      {0x301, "", 127, 0},  // no lsmod on the board
      {0x301, "usb_storage 1 0\n", 1, 1},  // the exit code does not matter, the output does
  };
  for (const auto& c : cases) {
    sim::ScopedBoard b;
    // The handler holds a reference to the case, which is valid because its board is destroyed at
    // the end of the same loop pass. It returns nullopt for commands it does not answer.
    b->shell().add([&c](const std::string& cmd) -> std::optional<sim::CommandResult> {
      if (cmd != "lsmod") return std::nullopt;
      return sim::CommandResult{c.exit_code, c.lsmod, 0};
    });
    EXPECT_EQ(kqHalIsLoad(c.code), c.loaded) << c.lsmod;
    EXPECT_EQ(b->shell().history(), Commands{"lsmod"});
  }
}

TEST_F(Modules, OnNotifyDoesNothing) {
  kqHalOnNotify(1, 2);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(board->open_descriptors(), 0u);
}

class CommandSearch : public testing::Test {
 protected:
  // The command "probe" prints `output`.
  void answer(const std::string& output) {
    // The output is captured by copy, because the handler is called after this function has
    // returned and its argument may be gone.
    board->shell().add([output](const std::string& cmd) -> std::optional<sim::CommandResult> {
      if (cmd != "probe") return std::nullopt;
      return sim::CommandResult{0, output, 0};
    });
  }
  sim::ScopedBoard board;
};

TEST_F(CommandSearch, LogsEachLineUntilTheTextIsFound) {
  answer("alpha\nbeta gamma\ndelta\n");
  LogCapture log(core::kNorm);
  EXPECT_EQ(ResearchCmdRuslt("probe", "gamma"), 0);
  // Each line is logged with its own newline, before it is known whether it matches. The match in
  // the second line ends the search, so "delta" is not logged.
  EXPECT_EQ(messages(log), (std::vector<std::string>{"alpha\n research_str:gamma\n", "beta gamma\n research_str:gamma\n"}))
      << "reading stops at the first match";
  log.clear();
  EXPECT_EQ(ResearchCmdRuslt("probe", "omega"), -1);
  EXPECT_EQ(messages(log).size(), 3u) << "every line is logged when nothing matches";
  // The stream must be closed on both ways out: after an early match and after reading to the end.
  EXPECT_EQ(board->open_streams(), 0u);
}

TEST_F(CommandSearch, LongLinesAreReadInPiecesOf127Characters) {
  // 127 'a', then "needle" split over the first two pieces, then "pin" in the third.
  answer(std::string(124, 'a') + "needle" + std::string(124, 'b') + "pin" + "\n");
  LogCapture log(core::kNorm);
  EXPECT_EQ(ResearchCmdRuslt("probe", "needle"), -1) << "a text split by a piece boundary is not seen";
  EXPECT_EQ(messages(log).size(), 3u);
  // A piece cut from a long line has no newline of its own, so the search text follows it directly
  // in the log.
  EXPECT_EQ(messages(log)[0], std::string(124, 'a') + "nee research_str:needle\n");
  EXPECT_EQ(ResearchCmdRuslt("probe", "pin"), 0);
}

TEST_F(CommandSearch, NullArgumentsRunNothing) {
  EXPECT_EQ(ResearchCmdRuslt(nullptr, "x"), -1);
  EXPECT_EQ(ResearchCmdRuslt("probe", nullptr), -1);
  // An empty history shows that the arguments are checked before a shell is started.
  EXPECT_TRUE(board->shell().history().empty());
}

// A board whose shell cannot be started.
class NoShellBoard : public sim::Board {
 public:
  // The errno value is set as a failed start would set it, because the logged message contains
  // both its number and its text.
  FILE* popen(const char*, const char*) override {
    errno = EAGAIN;
    return nullptr;
  }
};

TEST(CommandSearchWithoutShell, FailedStartIsLoggedAndLoadedTestSaysNo) {
  NoShellBoard board;
  // This board is not a ScopedBoard, so it has to be made the current kernel by hand. It is
  // declared first and therefore outlives the scope that refers to it.
  os::ScopedKernel scope(board);
  LogCapture log(core::kErr);
  EXPECT_EQ(ResearchCmdRuslt("lsmod", "x"), -1);
  EXPECT_EQ(messages(log), std::vector<std::string>{"popen lsmod error(11)=" + std::string(strerror(EAGAIN)) + "\n"});
  // A search that could not start looks the same as text not found, so the caller gets 0 and not
  // an error.
  EXPECT_EQ(kqHalIsLoad(0x301), 0);
  EXPECT_EQ(kqHalLoad(0x301, nullptr), -1) << "the runner's -1 passes through";
}

}  // namespace
}  // namespace kqhal
