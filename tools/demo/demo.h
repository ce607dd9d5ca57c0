// The demo of the library on the simulated board.
#pragma once

#include <stdio.h>

namespace kqhal::tools {

// Walks a storage request and a system-information request on a fresh
// simulated board, printing on `out` what each step did and what reached
// the board. Returns a process exit code.
int run_demo(FILE* out);

}  // namespace kqhal::tools
