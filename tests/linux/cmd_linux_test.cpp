// The command runner with the real shell and the real kernel.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/descriptor_count.h"

namespace {

using kqhal::test::LogCapture;

const std::string kNorm = "[HAL-V2.1.08(R)] NORM : hal_debug";


class RunCmdLinux : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh on this machine";
  }
};

TEST_F(RunCmdLinux, ReportsExitCodesSignalsAndMissingCommands) {
  struct Case {
    const char* cmd;
    int result;
    std::vector<std::string> messages;  // after "cmd:<cmd>,"
  };
  const Case cases[] = {
      {"true", 0, {"subprocess exited, exit code: 0\n"}},
      {"exit 3", 3, {"subprocess exited, exit code: 3\n", "command failed: No such process\n"}},
      {"echo some output; exit 42", 42, {"subprocess exited, exit code: 42\n", "command failed: No message of desired type\n"}},
      {"kqhal-no-such-command --version", 127, {"subprocess exited, exit code: 127\n", "command not found\n"}},
      {"kill -KILL $$", -1, {"subprocess exit failed\n"}},
      {"kill -TERM $$", -1, {"subprocess exit failed\n"}},
      // Thousands of lines, far more than a pipe holds, and one line of 300000 characters.
      {"seq 1 20000", 0, {"subprocess exited, exit code: 0\n"}},
      {"head -c 300000 /dev/zero | tr '\\0' x; exit 5", 5,
       {"subprocess exited, exit code: 5\n", "command failed: Input/output error\n"}},
      // The shell returns once the background job has started and let go of the output.
      {"sleep 0 &", 0, {"subprocess exited, exit code: 0\n"}},
      {"exec 2>&1; ls /kqhal-missing-dir", 2, {"subprocess exited, exit code: 2\n", "command failed: No such file or directory\n"}},
  };
  for (const auto& c : cases) {
    int fds_before = kqhal::test::open_descriptor_count();
    LogCapture log(kqhal::core::kNorm);
    EXPECT_EQ(hal_run_cmd(c.cmd), c.result) << c.cmd;
    std::vector<std::string> expected;
    for (const auto& m : c.messages) expected.push_back(kNorm + "cmd:" + c.cmd + "," + m);
    EXPECT_EQ(log.lines(), expected) << c.cmd << ": only the outcome is logged, never the output";
    EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before) << c.cmd << ": the pipe is closed";
  }
}

TEST_F(RunCmdLinux, WaitsForALongCommandWithoutBusyingTheCpu) {
  timespec cpu_before{}, cpu_after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_before);
  EXPECT_EQ(hal_run_cmd("sleep 0.3"), 0);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_after);
  double cpu_seconds = (cpu_after.tv_sec - cpu_before.tv_sec) + (cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
  // A reader that retried the empty pipe would burn the whole 0.3 s; one
  // that waits uses next to nothing. The bound is deliberately loose.
  EXPECT_LT(cpu_seconds, 0.15) << "CPU time used while the command slept";
}

TEST_F(RunCmdLinux, ReportsMinusOneWhenTheCommandCannotBeReaped) {
  // With SIGCHLD ignored the kernel reaps children itself and pclose finds none.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  int fds_before = kqhal::test::open_descriptor_count();
  LogCapture log(kqhal::core::kNorm);
  int result = hal_run_cmd("exit 0");
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kNorm + "cmd:exit 0,pclose() failed: No child processes\n"});
  EXPECT_EQ(kqhal::test::open_descriptor_count(), fds_before);
}

}  // namespace
