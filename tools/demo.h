// The demo of the library on the simulated board.
#pragma once

#include <stdio.h>

namespace kqhal::tools {

// Writes and reads back sectors of a simulated disk through the sector
// engine, printing what happens on `out` (the library's own lines go to
// standard output). Returns a process exit code.
int run_demo(FILE* out);

}  // namespace kqhal::tools
