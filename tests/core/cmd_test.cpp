// The command runner and the wireless probe on the simulated board.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"

namespace {

using kqhal::sim::CommandResult;
using kqhal::test::LogCapture;

// Runs hal_run_cmd and kqHalWifiExist against simulated boards and checks the return value, the
// log lines and what was left open. Two kinds of board serve this: a ScopedBoard whose shell gives
// scripted answers, and a SteppedCommandBoard that replaces popen, poll and pclose so a test
// controls when output arrives and when it stops. The stepped board must be installed with
// ScopedKernel before the runner is called; its counters are read after the call returns. The
// string below is the fixed head of a NORM line, to which the tests append the expected message.
const std::string kNorm = "[HAL-V2.1.08(R)] NORM : hal_debug";

// Output big enough to fill a pipe several times over, with lines longer
// than the runner's line buffer.
std::string noisy_output() {
  // The 5000 short lines are followed by one of 300 characters and then 200 characters without a
  // newline, so the output ends in an unfinished line that has to be drained as well.
  std::string out;
  for (int i = 0; i < 5000; ++i) out += "line " + std::to_string(i) + "\n";
  return out + std::string(300, 'x') + "\n" + std::string(200, 'y');
}

// Makes the board's shell answer exactly `command` with `result`.
void answer(kqhal::sim::Board& board, const std::string& command, CommandResult result) {
  // Both values are captured by copy because the handler stays with the shell after this function
  // returns. Returning nullopt declines the command, so a command line that differs in even one
  // character does not get this answer.
  board.shell().add([command, result](const std::string& cmd) -> std::optional<CommandResult> {
    if (cmd != command) return std::nullopt;
    return result;
  });
}

// A normal exit returns the exit code itself. A nonzero code adds a second line in which the code
// is read as an errno value: 3 gives "No such process", 255 gives "Unknown error 255". Code 127
// has its own wording, and death by a signal gives -1 even though the scripted exit code is 0.
TEST(RunCmd, PassesTheExitCodeThroughAndLogsTheOutcome) {
  const std::string cmd = "probe --all";
  struct Case {
    CommandResult answer;
    int result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{0, noisy_output(), 0}, 0, {"cmd:probe --all,subprocess exited, exit code: 0\n"}},
      {{1, "", 0}, 1,
       {"cmd:probe --all,subprocess exited, exit code: 1\n", "cmd:probe --all,command failed: Operation not permitted\n"}},
      {{3, noisy_output(), 0}, 3,
       {"cmd:probe --all,subprocess exited, exit code: 3\n", "cmd:probe --all,command failed: No such process\n"}},
      {{127, "sh: probe: not found\n", 0}, 127,
       {"cmd:probe --all,subprocess exited, exit code: 127\n", "cmd:probe --all,command not found\n"}},
      {{255, "", 0}, 255,
       {"cmd:probe --all,subprocess exited, exit code: 255\n", "cmd:probe --all,command failed: Unknown error 255\n"}},
      {{0, noisy_output(), SIGKILL}, -1, {"cmd:probe --all,subprocess exit failed\n"}},
      {{0, "", SIGTERM}, -1, {"cmd:probe --all,subprocess exit failed\n"}},
  };
  for (const auto& c : cases) {
    // A new board for each case keeps the history and the open counts limited to a single run.
    kqhal::sim::ScopedBoard board;
    answer(*board, cmd, c.answer);
    LogCapture log(kqhal::core::kNorm);
    EXPECT_EQ(hal_run_cmd(cmd.c_str()), c.result) << "exit " << c.answer.exit_code << " signal " << c.answer.signal;
    std::vector<std::string> expected;
    // This kNorm is the text head defined above; the kqhal::core::kNorm given to LogCapture is the
    // numeric level.
    for (const auto& m : c.messages) expected.push_back(kNorm + m);
    EXPECT_EQ(log.lines(), expected) << "only the outcome is logged, never the output";
    EXPECT_EQ(board->shell().history(), std::vector<std::string>{cmd}) << "the command line reaches the shell unchanged";
    EXPECT_EQ(board->open_streams(), 0u);
    EXPECT_EQ(board->open_descriptors(), 0u);
  }
}

// With the threshold at ERR the 127 result is the caller's sole sign of failure, since both lines
// the runner would log are NORM.
TEST(RunCmd, UnknownCommandsYield127AndNothingIsLoggedAtTheDefaultThreshold) {
  kqhal::sim::ScopedBoard board;
  LogCapture log(kqhal::core::kErr);
  EXPECT_EQ(hal_run_cmd("no-such-tool -v"), 127);
  EXPECT_TRUE(log.lines().empty()) << "the runner logs at NORM only";
  EXPECT_EQ(board->open_streams(), 0u);
}

// A board whose command runs in steps, the way a real command keeps its
// pipe open while it works: each step writes some output, then the pipe
// stays empty until the runner waits on it, and the wait lets the command
// move on. After the last wait the command ends: end of file, or a read
// error when `read_error` is set.
class SteppedCommandBoard : public kqhal::sim::Board {
 public:
  // Needs at least one entry, because produce() indexes it without a check. The default single
  // empty step is a command that prints nothing and ends after one wait.
  std::vector<std::string> steps = {""};
  int read_error = 0;
  bool start_fails = false;
  int status = 0;  // what pclose reports; -1 fails with ECHILD

  // What the runner did.
  std::string command;
  // Ends up equal to the number of steps when the runner waits once per pause: each wait but the
  // last opens the next step, and the last one ends the command.
  int polls = 0;
  int empty_reads = 0;      // reads that found the pipe empty (EAGAIN)
  bool spinning = false;    // it kept reading an empty pipe without waiting
  bool reads_after_error = false;
  // Bytes handed to the runner so far; equal to total() once everything has been drained.
  size_t delivered = 0;
  bool closed = false;

  // The stream has no pipe behind it: fopencookie routes reads to produce() and the close to the
  // second lambda, with this board as the cookie. The board must therefore outlive the stream.
  FILE* popen(const char* cmd, const char*) override {
    command = cmd;
    // The comma expression sets errno first and then yields nullptr as the return value.
    if (start_fails) return errno = EMFILE, nullptr;
    cookie_io_functions_t io{};
    io.read = [](void* self, char* buf, size_t size) { return static_cast<SteppedCommandBoard*>(self)->produce(buf, size); };
    io.close = [](void* self) {
      static_cast<SteppedCommandBoard*>(self)->closed = true;
      return 0;
    };
    return fopencookie(this, "r", io);
  }

  // Moves the command on instead of blocking. With three steps, waits one and two open steps 1 and
  // 2, and the third sets finished_, after which reads give end of file or the chosen error. The
  // descriptor in fds is not looked at.
  int poll(struct pollfd* fds, nfds_t, int timeout_ms) override {
    ++polls;
    unwaited_empty_reads_ = 0;
    EXPECT_EQ(timeout_ms, -1) << "the runner waits for as long as the command runs";
    if (step_ + 1 < steps.size()) {
      ++step_;
      pos_ = 0;
    } else {
      finished_ = true;
    }
    // The end is signalled by POLLHUP alone, without POLLIN, so a runner that reacted only to
    // POLLIN would miss it.
    fds[0].revents = finished_ ? POLLHUP : POLLIN;
    return 1;
  }

  // Closing the stream runs the close lambda, which is how `closed` becomes true. errno is set
  // after fclose so that the close cannot overwrite ECHILD.
  int pclose(FILE* stream) override {
    fclose(stream);
    if (status == -1) errno = ECHILD;
    return status;
  }

  size_t total() const {
    size_t n = 0;
    for (const auto& s : steps) n += s.size();
    return n;
  }

 private:
  // Follows the read contract of a non-blocking pipe: a positive count for data, 0 for end of
  // file, -1 with errno for an error or for no data yet. One step may take several calls when it
  // is larger than the buffer offered.
  ssize_t produce(char* buf, size_t size) {
    if (finished_) {
      if (!read_error) return 0;
      // The first failing read only sets failed_once_; a second one shows that the runner went on
      // reading after the error.
      reads_after_error = reads_after_error || failed_once_;
      failed_once_ = true;
      errno = read_error;
      return -1;
    }
    const std::string& out = steps[step_];
    if (pos_ < out.size()) {
      size_t n = std::min(size, out.size() - pos_);
      memcpy(buf, out.data() + pos_, n);
      pos_ += n;
      delivered += n;
      return static_cast<ssize_t>(n);
    }
    ++empty_reads;
    // Counts empty reads since the last poll, which resets it. The 101st in a row ends the
    // command, so a runner that never waits fails the test instead of hanging it.
    if (++unwaited_empty_reads_ > 100) {
      spinning = true;  // end the command so the test can report it
      finished_ = true;
      return 0;
    }
    errno = EAGAIN;
    return -1;
  }

  size_t step_ = 0;
  size_t pos_ = 0;
  bool finished_ = false;
  bool failed_once_ = false;
  int unwaited_empty_reads_ = 0;
};

// Each step is emptied, hits one EAGAIN and is followed by one poll, so three steps must give
// three empty reads and three polls.
TEST(RunCmd, WaitsForOutputInsteadOfSpinningWhileTheCommandRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"silent until it ends", {""}},
      {"bursts of whole lines", {noisy_output(), "more\n", noisy_output()}},
      {"pauses in the middle of a line", {"half a li", "ne\nand a tail without newline", ""}},
  };
  for (const auto& c : cases) {
    SteppedCommandBoard board;
    board.steps = c.steps;
    // A raw wait status with the exit code in the second byte: 2 << 8 is 512, which the runner
    // must turn back into 2.
    board.status = 2 << 8;
    // Declared after the board, so it is destroyed first and the board is still alive when the
    // kernel is switched back.
    kqhal::os::ScopedKernel scope(board);
    EXPECT_EQ(hal_run_cmd("slow"), 2) << c.what;
    EXPECT_FALSE(board.spinning) << c.what;
    EXPECT_EQ(board.polls, static_cast<int>(c.steps.size())) << c.what << ": one wait per pause";
    EXPECT_EQ(board.empty_reads, board.polls) << c.what << ": every empty read is followed by a wait";
    EXPECT_EQ(board.delivered, board.total()) << c.what << ": all output is drained";
    EXPECT_TRUE(board.closed);
  }
}

// The result comes from the status reported by pclose, so EIO while draining does not turn a
// command that exited with 0 into a failure.
TEST(RunCmd, StopsDrainingOnAReadErrorAndStillReapsTheCommand) {
  SteppedCommandBoard board;
  board.steps = {"partial output"};
  board.read_error = EIO;
  board.status = 0;
  kqhal::os::ScopedKernel scope(board);
  EXPECT_EQ(hal_run_cmd("flaky"), 0);
  EXPECT_FALSE(board.spinning);
  EXPECT_FALSE(board.reads_after_error);
  EXPECT_TRUE(board.closed);
}

TEST(RunCmd, FailsWithMinusOneWhenTheCommandCannotBeStartedOrReaped) {
  {
    SteppedCommandBoard board;
    board.start_fails = true;
    kqhal::os::ScopedKernel scope(board);
    // The lowest threshold lets every level through, so an empty log means nothing was logged at
    // all.
    LogCapture log(kqhal::core::kDebug);
    EXPECT_EQ(hal_run_cmd("anything"), -1);
    EXPECT_TRUE(log.lines().empty()) << "a command that cannot start is not logged";
    EXPECT_EQ(board.polls, 0);
  }
  {
    SteppedCommandBoard board;
    board.status = -1;
    kqhal::os::ScopedKernel scope(board);
    LogCapture log(kqhal::core::kNorm);
    EXPECT_EQ(hal_run_cmd("lost child"), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kNorm + "cmd:lost child,pclose() failed: No child processes\n"});
    EXPECT_TRUE(board.closed);
  }
  {
    kqhal::sim::ScopedBoard board;
    EXPECT_EQ(hal_run_cmd(nullptr), -1);
    EXPECT_EQ(board->count("", "command"), 0) << "no command line, nothing run";
  }
}

TEST(WifiExist, IsOneOnlyWhenTheInterfaceProbeSucceeds) {
  // Has to match the library's command line character for character, since answer() compares whole
  // strings and the history check does too.
  const std::string probe = "ifconfig -a |grep wlan > /dev/null";
  struct Case {
    const char* what;
    std::vector<const char*> interfaces;
    std::optional<CommandResult> probe_answer;  // nullopt: the board's own probe
    int result;
  };
  const Case cases[] = {
      {"no interfaces", {}, std::nullopt, 0},
      {"wired only", {"eth0", "lo"}, std::nullopt, 0},
      {"a wireless interface", {"eth0", "wlan0"}, std::nullopt, 1},
      {"ifconfig missing", {"wlan0"}, CommandResult{127, "sh: ifconfig: not found\n", 0}, 0},
      {"probe killed", {"wlan0"}, CommandResult{0, "", SIGKILL}, 0},
      {"grep fails otherwise", {"wlan0"}, CommandResult{2, "", 0}, 0},
  };
  for (const auto& c : cases) {
    kqhal::sim::ScopedBoard board;
    for (const char* name : c.interfaces) board->add_net_interface(name);
    // The scripted rows all have wlan0 present, so a result of 0 there can come only from the
    // failing probe, not from a missing interface.
    if (c.probe_answer) answer(*board, probe, *c.probe_answer);
    EXPECT_EQ(kqHalWifiExist(), c.result) << c.what;
    EXPECT_EQ(board->shell().history(), std::vector<std::string>{probe}) << c.what;
    EXPECT_EQ(board->open_streams(), 0u);
  }
}

}  // namespace
