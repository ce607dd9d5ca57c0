#include "tools/cli/interrupt.h"

#include <signal.h>
#include <string.h>

namespace kqhal::tools {
namespace {

volatile sig_atomic_t g_interrupted = 0;

// The handler: only the flag, which the transfers look at.
void on_signal(int) { g_interrupted = 1; }

}  // namespace

void catch_interrupts() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read of a pipe returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

void stop_if_interrupted(const std::string& done, nlohmann::json details) {
  if (interrupted()) throw Interrupted("interrupted: " + done, std::move(details));
}

}  // namespace kqhal::tools
