// Shell commands for the probes and actions of the storage and platform
// side, and the wireless-interface probe built on them.
#pragma once

// Runs `cmd` through the standard shell, discards its output and returns 0
// when it exited with code 0, its exit code (1 to 255) otherwise, and -1 when
// it could not be started, was ended by a signal or could not be reaped.
// The call returns once the command and everything that inherited its output
// have closed that output.
extern "C" int hal_run_cmd(const char* cmd);
