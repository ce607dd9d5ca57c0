// The kernel of the library on a simulated board: when the library is
// loaded, the board kept in the directory named by KQHAL_BOARD is loaded
// and installed behind the kernel boundary; when the process exits, it is
// saved back. Only this build of the library contains this file.
//
// With KQHAL_TRACE=FILE every request the library makes of the board is
// recorded in FILE (sim/trace_kernel.h).
//
// Without KQHAL_BOARD, or when the board cannot be loaded, the process
// runs on a fresh default board that is not saved, and a message on
// standard error says why. The board is never destroyed: the library's
// calls from atexit handlers and static destructors still reach it, and
// only the temporary folder holding its tree is removed after saving. A
// child the application forks shares the parent's board folder, so only the
// process that loaded the board saves and removes it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "os/kernel.h"
#include "sim/board_store.h"
#include "sim/trace_kernel.h"

namespace kqhal::sim {
namespace {

struct BoardKernel {
  pid_t owner = 0;  // the process that loaded the board; a forked child neither saves nor removes it
  std::string dir;  // empty: not saved
  std::unique_ptr<LiveBoard> live;
  std::unique_ptr<os::ScopedKernel> scope;
  std::unique_ptr<TraceKernel> trace;  // KQHAL_TRACE: every request of the board recorded
  std::unique_ptr<os::ScopedKernel> trace_scope;
};

BoardKernel* installed = nullptr;

__attribute__((constructor)) void load_board_kernel() {
  auto* k = new BoardKernel;
  k->owner = getpid();
  const char* dir = getenv("KQHAL_BOARD");
  try {
    if (!dir || !*dir) {
      fprintf(stderr, "kqhal (simulated board): KQHAL_BOARD is not set; running on a fresh board that is not saved\n");
      k->live = build_board(BoardPlan{});
    } else {
      k->live = load_board(dir);
      k->dir = dir;
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "kqhal (simulated board): %s; running on a fresh board that is not saved\n", e.what());
    k->live = build_board(BoardPlan{});
  }
  k->scope = std::make_unique<os::ScopedKernel>(*k->live->board);
  const char* trace = getenv("KQHAL_TRACE");
  if (trace && *trace) {
    FILE* out = fopen(trace, "we");  // stays open for calls made up to the process's very end
    if (out) {
      k->trace = std::make_unique<TraceKernel>(*k->live->board, out);
      k->trace_scope = std::make_unique<os::ScopedKernel>(*k->trace);
    } else {
      fprintf(stderr, "kqhal (simulated board): cannot create the trace %s\n", trace);
    }
  }
  installed = k;
}

__attribute__((destructor)) void save_board_kernel() {
  if (!installed || getpid() != installed->owner) return;
  if (!installed->dir.empty()) {
    try {
      save_board(*installed->live, installed->dir);
    } catch (const std::exception& e) {
      fprintf(stderr, "kqhal (simulated board): the board was not saved: %s\n", e.what());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(installed->live->board->root(), ec);
}

}  // namespace
}  // namespace kqhal::sim
