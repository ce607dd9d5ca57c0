// The kernel of the library on a simulated board: when the library is
// loaded, the board kept in the directory named by KQHAL_BOARD is loaded
// and installed behind the kernel boundary. Its media and files are read
// and written in place, so nothing is saved at exit, and any number of
// processes may use the board at once. Only this build of the library
// contains this file.
//
// With KQHAL_TRACE=FILE every request the library makes of the board is
// recorded in FILE (sim/kernel/trace_kernel.h).
//
// A KQHAL_BOARD that names no board, or a board that cannot be loaded,
// stops the process at load with exit status 1 and a message naming the
// directory and what is wrong (the kqhal tool's message for the same
// board): an application that runs is running on the board it was given.
// Without KQHAL_BOARD the process runs on a fresh board in memory that is
// not kept, and a message on standard error says so; its temporary tree is
// removed at exit by the process that made it (a forked child shares it).
// The board is never destroyed: the library's calls from atexit handlers
// and static destructors still reach it.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "os/kernel.h"
#include "sim/board/board_store.h"
#include "sim/kernel/trace_kernel.h"

namespace kqhal::sim {
namespace {

constexpr char kPrefix[] = "kqhal (simulated board): ";

struct BoardKernel {
  pid_t owner = 0;  // the process that made a temporary board; a forked child leaves it alone
  std::unique_ptr<LiveBoard> live;
  std::unique_ptr<os::ScopedKernel> scope;
  std::unique_ptr<TraceKernel> trace;  // KQHAL_TRACE: every request of the board recorded
  std::unique_ptr<os::ScopedKernel> trace_scope;
};

BoardKernel* installed = nullptr;

std::unique_ptr<LiveBoard> board_named_by_environment() {
  const char* dir = getenv("KQHAL_BOARD");
  if (!dir || !*dir) {
    fprintf(stderr, "%sKQHAL_BOARD is not set; running on a fresh board that is not kept\n", kPrefix);
    return build_board(BoardPlan{});
  }
  try {
    return load_board(dir);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s%s\n", kPrefix, e.what());
    exit(1);
  }
}

__attribute__((constructor)) void load_board_kernel() {
  auto* k = new BoardKernel;
  k->owner = getpid();
  k->live = board_named_by_environment();
  k->scope = std::make_unique<os::ScopedKernel>(*k->live->board);
  const char* trace = getenv("KQHAL_TRACE");
  if (trace && *trace) {
    FILE* out = fopen(trace, "we");  // stays open for calls made up to the process's very end
    if (out) {
      k->trace = std::make_unique<TraceKernel>(*k->live->board, out);
      k->trace_scope = std::make_unique<os::ScopedKernel>(*k->trace);
    } else {
      fprintf(stderr, "%scannot create the trace %s\n", kPrefix, trace);
    }
  }
  installed = k;
}

__attribute__((destructor)) void remove_temporary_board() {
  if (!installed || getpid() != installed->owner || installed->live->board->tree_kept()) return;
  std::error_code ec;
  std::filesystem::remove_all(installed->live->board->root(), ec);
}

}  // namespace
}  // namespace kqhal::sim
