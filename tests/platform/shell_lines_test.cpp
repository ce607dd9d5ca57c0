// No caller data reaches a shell command line: whatever texts and codes the
// platform calls are given, the only commands run are the module table's
// fixed strings and "lsmod".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/log.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/platform/module_list.h"
#include "sim/platform/platform_files.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

// Throws shell metacharacters, out-of-range numbers and a long sweep of module codes at the
// platform calls, then compares what the simulated shell ran with a closed set of command lines.
// All calls share one board, because its shell collects the history that is judged at the end. The
// answers of the calls are ignored on purpose: only the commands they leave behind count.
TEST(ShellLines, OnlyTheTablesFixedCommandsAreRun) {
  sim::ScopedBoard board;
  auto modules = sim::ModuleList::install(*board);
  sim::add_board_module_files(*board);
  sim::add_nvt_serial_parameters(*board);
  test::LogCapture quiet(core::kErr);

  const char* hostile[] = {"/sys/x; touch /tmp/kqhal-pwned #", "$(reboot)", "`id`", "|sh", "/dev/sd;",
                           "/dev/sda && rm -rf /", "\n", ""};
  // Each text takes its turn as directory, as file name and as device name, since any of these
  // could end up in a command line.
  for (const char* text : hostile) {
    uint64_t v64 = 0;
    int32_t v32 = 0;
    int v = 0, kind = 0, cost = 0, state = 0;
    read_sys_value(text, text, &v64);
    read_sys_value_int(text, "timeout", &v32);
    write_sys_value(text, text, 1);
    write_sys_value_int("/sys/", text, 1);
    KqHalSdmmcGetSdTimeOut(0, 0, text, &v);
    KqHalSdmmcSetSdTimeOut(0, 0, text, 5);
    KqHalSdmmcGetSdInitTimeOut(0, 0, text, &v);
    KqHalSdmmcSetSdInitTimeOut(0, 0, text, 5);
    KqHalSdmmcGetOptMetrics(0, 0, text, &kind, &cost, &state);
  }
  char name[8];
  for (int level = -1; level <= 2; ++level) {
    for (unsigned port = 0; port <= 5; ++port) kqHalGetUsbNetName(level, port, port, name);
  }
  for (int k = 0; k < 16; ++k) KqHalSerialPortRs485Set(k, k, k, k, k, k);
  kqHalSdFaultTolerance(1);
  // Load, query and unload follow each other for the same code, so a module is unloaded before the
  // next code is tried.
  for (unsigned code = 0; code <= 0x1200; ++code) {
    kqHalLoad(code, nullptr);
    kqHalIsLoad(code);
    kqHalUnload(code, nullptr);
  }
  // Cut to their low 16 bits, the first two would read as 0x0301 and 0x1001, codes inside the
  // sweep above. The exact count at the end would show any extra command they caused.
  for (unsigned code : {0x10000301u, 0x80001001u, 0xFFFFFFFFu}) kqHalLoad(code, nullptr);

  const std::set<std::string> fixed = {"insmod /lib/modules/3.0.8/usb/usb-storage.ko", "rmmod usb-storage",
                                       "insmod /appset/ko/8188eu.ko",                  "rmmod 8188eu",
                                       "insmod /lib/modules/3.0.8/usb/cdc-acm.ko",      "rmmod cdc-acm",
                                       "lsmod"};
  const auto& history = board->shell().history();
  // With an empty history the loop below would pass without checking anything.
  EXPECT_FALSE(history.empty());
  for (const auto& cmd : history) EXPECT_TRUE(fixed.count(cmd)) << "unexpected command line: " << cmd;
  // 12 supported codes load and are tested; 11 of them unload.
  EXPECT_EQ(history.size(), 12u * 2 + 11);
}

}  // namespace
}  // namespace kqhal
