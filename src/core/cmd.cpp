#include "core/cmd.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"

namespace kqhal::core {
namespace {

constexpr size_t kDrainLineSize = 128;

// Blocks until the pipe has data or its writers are gone. false: waiting
// itself failed, so draining must stop rather than spin.
bool wait_for_output(int fd) {
  pollfd want{fd, POLLIN, 0};
  for (;;) {
    int ready = os::kernel().poll(&want, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads the command's output line by line and throws it away until end of
// file. The pipe is non-blocking, so a read finding it empty fails with
// EAGAIN; the loop then sleeps in poll instead of retrying at once, which
// keeps the CPU idle for as long as the command runs.
void drain(FILE* stream) {
  int fd = fileno(stream);
  int flags = os::kernel().fcntl(fd, F_GETFL, 0);
  if (flags >= 0) os::kernel().fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    char line[kDrainLineSize] = {};
    errno = 0;
    // fgets may hand back the start of a line and still have met the empty
    // pipe: the error flag, not the result, says whether to wait.
    bool got = fgets(line, sizeof line, stream) != nullptr;
    if (feof(stream)) return;
    if (!ferror(stream)) {
      if (got) continue;
      return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    clearerr(stream);
    if (!wait_for_output(fd)) return;
  }
}

// Turns the status pclose reported into the runner's result, logging it.
int command_result(const char* cmd, int status) {
  if (status == -1) {
    hal_debug(kNorm, "cmd:%s,pclose() failed: %s\n", cmd, strerror(errno));
    return -1;
  }
  if ((status & 0x7f) != 0) {
    hal_debug(kNorm, "cmd:%s,subprocess exit failed\n", cmd);
    return -1;
  }
  int code = (status >> 8) & 0xff;
  hal_debug(kNorm, "cmd:%s,subprocess exited, exit code: %d\n", cmd, code);
  if (code == 0) return 0;
  if (code == 127) {
    hal_debug(kNorm, "cmd:%s,command not found\n", cmd);
  } else {
    hal_debug(kNorm, "cmd:%s,command failed: %s\n", cmd, strerror(code));
  }
  return code;
}

}  // namespace
}  // namespace kqhal::core

extern "C" int hal_run_cmd(const char* cmd) {
  using namespace kqhal;
  if (!cmd) return -1;
  // "e": the pipe's read end is close-on-exec, so commands started while
  // this one runs (the page-cache drop runs in the background) never hold it.
  FILE* stream = os::kernel().popen(cmd, "re");
  if (!stream) return -1;
  core::drain(stream);
  int status = os::kernel().pclose(stream);
  return core::command_result(cmd, status);
}

extern "C" int kqHalWifiExist(void) { return hal_run_cmd("ifconfig -a |grep wlan > /dev/null") == 0 ? 1 : 0; }
