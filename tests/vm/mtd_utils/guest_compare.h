// The guest's side of the comparison with mtd-utils (operations.h): run by
// guest_mtd_utils.sh once the chip is loaded with the comparison's layout.
// Prepares every partition as its fixture says, runs each pair of commands
// (mtd-utils' first, then kqhal's) and keeps, for each run, its command
// line, exit code, standard output and error, the kernel's log lines it
// caused, its dump file and the flash it left (every page's data and spare
// bytes, raw, and the bad blocks), for the host to judge.
#pragma once

#include <string>

namespace kqhal::vm::mtdcmp {

// Writes DIR/results.json and the runs' files beside it. False, saying why
// on standard error, when the comparison could not be run (a partition
// missing or not prepared); a tool's failure is a result, not an error.
bool run_comparison(const std::string& dir);

}  // namespace kqhal::vm::mtdcmp
