// Ctrl-C during a long transfer. The tool catches SIGINT (and SIGTERM)
// instead of dying at once, so that a command stopped half-way says what
// it had done, removes the partial output file it was writing, and exits
// with 130, the code a shell gives a command killed by SIGINT.
//
// The handler only raises a flag; the transfers look at it between two
// pieces (a chunk of sectors, a NAND page or block) and throw Interrupted.
// A read of a pipe or terminal that the signal interrupts (EINTR) looks at
// it too, so a command waiting for standard input stops at once.
#pragma once

#include <string>

#include "tools/cli/session.h"

namespace kqhal::tools {

// The exit code of a command stopped by Ctrl-C.
constexpr int kExitInterrupted = 130;

// A command stopped by Ctrl-C: the message says what it had done.
class Interrupted : public ToolError {
 public:
  using ToolError::ToolError;
};

// Installs the handler (without SA_RESTART, so that blocking reads of
// pipes return EINTR).
void catch_interrupts();
// Whether Ctrl-C was pressed.
bool interrupted();
// Throws Interrupted("interrupted: <done>", details) when Ctrl-C was
// pressed; `done` says what the command had done so far.
void stop_if_interrupted(const std::string& done, nlohmann::json details = nlohmann::json::object());

}  // namespace kqhal::tools
