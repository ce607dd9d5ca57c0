// The demo of the library on the simulated board.
#pragma once

namespace kqhal::tools {

// Writes and reads back sectors of a simulated disk through the sector
// engine, logging at "NORM". Returns a process exit code.
int run_demo();

}  // namespace kqhal::tools
