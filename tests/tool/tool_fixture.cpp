/*
 * Runs the tool on a 160 by 50 pseudo-terminal, gathers what it prints until its side closes, then
 * reaps it for the exit code.
 */
#include "tool/tool_fixture.h"

#include <pty.h>

namespace kqhal_tool_test {

Outcome ToolTest::on_terminal(std::vector<std::string> args) {
  args.insert(args.begin(), {"--board", board_});
  winsize size{};
  size.ws_col = 160;
  size.ws_row = 50;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    exec(args);
  }
  std::string seen;
  char buf[4096];
  // Reading comes before waiting: a child blocked on a full terminal buffer would never exit.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child's side is closed
    seen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  return {wait_for(pid), seen, ""};
}

}  // namespace kqhal_tool_test
