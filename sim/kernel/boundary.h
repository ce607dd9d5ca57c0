// The kernel boundary as the programs built on the simulated board reach
// it: the interface the board implements and every request goes through
// (os::Kernel), the kernel in force (os::kernel(), os::ScopedKernel, which
// the tool installs a board with) and the descriptor guard (os::UniqueFd).
// The tool includes this header, not the library's own, so that nothing
// of the library's inside but its kernel boundary is in its reach.
#pragma once

#include "os/kernel.h"
#include "os/unique_fd.h"
